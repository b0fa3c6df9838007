#include "base/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace brenvo {

namespace {

// libpng reports through callbacks; the text is kept and the call unwinds by
// longjmp to the setjmp of the function that started it.
struct PngError {
  std::string text;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  e->text = msg ? msg : "png error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void append_out(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

void flush_out(png_structp) {}

struct Source {
  std::string_view bytes;
  size_t at = 0;
};

void read_in(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->bytes.size() - s->at < n)
    png_error(png, "unexpected end of PNG data");
  std::memcpy(data, s->bytes.data() + s->at, n);
  s->at += n;
}

} // namespace

Result<std::string> png_encode_rgba(uint32_t width, uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height)
    return err("invalid image size");
  PngError e;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, on_error, on_warning);
  if (!png)
    return err("png_create_write_struct failed");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return err("png_create_info_struct failed");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return err(e.text);
  }
  png_set_write_fn(png, &out, append_out, flush_out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(rgba.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::string> png_encode_bgrx(uint32_t width, uint32_t height, std::string_view bgrx) {
  std::string rgba(bgrx.size() - bgrx.size() % 4, '\0');
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = bgrx[i + 2];
    rgba[i + 1] = bgrx[i + 1];
    rgba[i + 2] = bgrx[i];
    rgba[i + 3] = static_cast<char>(0xff);
  }
  return png_encode_rgba(width, height, rgba);
}

Result<PngImage> png_decode(std::string_view bytes) {
  PngError e;
  Source src{bytes};
  PngImage img;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &e, on_error, on_warning);
  if (!png)
    return err("png_create_read_struct failed");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return err("png_create_info_struct failed");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return err(e.text);
  }
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8))
    png_error(png, "Not a PNG file");
  png_set_read_fn(png, &src, read_in);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.color_type = png_get_color_type(png, info);
  img.bit_depth = png_get_bit_depth(png, info);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
    (void)png_set_interlace_handling(png);
  png_read_update_info(png, info);
  img.row_bytes = png_get_rowbytes(png, info);
  img.pixels.resize(img.row_bytes * img.height);
  rows.resize(img.height);
  for (uint32_t y = 0; y < img.height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(img.pixels.data() + img.row_bytes * y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

} // namespace brenvo
