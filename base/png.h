// PNG: the encoder of captures and thumbnails (one deflate call through
// libdeflate), and libpng's decoder, which keeps the file's own pixel format
// and can hand the rows over one at a time. Decoder errors are libpng's own
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 0;
  size_t row_bytes = 0; // of a row as stored
};

struct PngImage : PngHeader {
  std::string pixels; // rows top to bottom, row_bytes each, as stored
};

// 8-bit RGBA rows, top first, into a PNG of colour type 6, not interlaced,
// with no chunk besides IHDR, IDAT and IEND.
Result<std::string> png_encode_rgba(uint32_t width, uint32_t height, std::string_view rgba);
// The same from the screen's 32-bit B, G, R, X pixels: red and blue back in
// place, alpha 255.
Result<std::string> png_encode_bgrx(uint32_t width, uint32_t height, std::string_view bgrx);

// Up to n bytes into buf, 0 at the end, or an error text.
using PngSource = std::function<Result<size_t>(char* buf, size_t n)>;

// Decodes what source gives: header sees the header before any pixel is
// decoded and may end the work with a text of its own; row gets the rows top
// to bottom, as stored, and answers false once it needs no more, which ends
// the reading there. Interlaced files are put together whole first.
Status png_read_rows(const PngSource& source, const std::function<Status(const PngHeader&)>& header,
                     const std::function<bool(uint32_t y, const char* row)>& row);

// The same over a whole plain file held in memory (8-bit RGB or RGBA, not
// interlaced), inflated in one call: several times faster than libpng's
// stream. Answers false, having called nothing, for any other file and for
// any damage, so the caller reads it through png_read_rows for libpng's
// texts (the image data is checked by its zlib stream's Adler-32, not by the
// chunks' CRC). raw_limit bounds the inflated image. With sample, which names a step
// once the header is known, row gets only the rows at multiples of the step,
// and of them only the pixels at multiples of it are right: the rest of the
// image is not unfiltered where those pixels do not depend on it.
bool png_read_rows_whole(std::string_view file, size_t raw_limit,
                         const std::function<Status(const PngHeader&)>& header,
                         const std::function<bool(uint32_t y, const char* row)>& row, Status& done,
                         const std::function<uint32_t(const PngHeader&)>& sample = nullptr);

// The pixels as the file holds them: no palette expansion, no depth change
// (interlaced files are put together).
Result<PngImage> png_decode(std::string_view bytes);

} // namespace brenvo
