// PNG through libpng: the encoder of captures and thumbnails, and a decoder
// that keeps the file's own pixel format. Errors are libpng's own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brenvo {

// The colour types of the PNG header.
inline constexpr int kPngGray = 0;
inline constexpr int kPngRgb = 2;
inline constexpr int kPngPalette = 3;
inline constexpr int kPngGrayAlpha = 4;
inline constexpr int kPngRgba = 6;

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 0;
  size_t row_bytes = 0;
  std::string pixels; // rows top to bottom, row_bytes each, as stored
};

// 8-bit RGBA rows, top first, into a PNG of colour type 6, not interlaced,
// with no chunk besides IHDR, IDAT and IEND.
Result<std::string> png_encode_rgba(uint32_t width, uint32_t height, std::string_view rgba);
// The same from the screen's 32-bit B, G, R, X pixels: red and blue back in
// place, alpha 255.
Result<std::string> png_encode_bgrx(uint32_t width, uint32_t height, std::string_view bgrx);

// The pixels as the file holds them: no palette expansion, no depth change
// (interlaced files are put together).
Result<PngImage> png_decode(std::string_view bytes);

} // namespace brenvo
