// PNG files as libpng writes them at its default settings, of any colour
// type and depth: fixtures that our own encoder did not make.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>

namespace fake {

// rows: the pixel rows given whole, top first; none gives the signature and
// header alone. filters: libpng's PNG_FILTER_* set, 0 for its default;
// idat_bytes: the most an IDAT chunk holds, 0 for libpng's default.
inline std::string libpng_file(uint32_t w, uint32_t h, int color_type, int depth,
                               const std::string& rows, int filters = 0, size_t idat_bytes = 0) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (filters)
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  if (idat_bytes)
    png_set_compression_buffer_size(png, idat_bytes);
  png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
  if (color_type == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  if (!rows.empty()) {
    const size_t row = rows.size() / h;
    for (uint32_t y = 0; y < h; ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(rows.data() + row * y));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

} // namespace fake
