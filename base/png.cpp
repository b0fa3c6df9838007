#include "base/png.h"

#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace brenvo {

namespace {

// Level 2 with the Up filter: a screen's rows mostly repeat the row above,
// and this keeps noisy and flat screens alike near the size of zlib's
// default level at a tenth of its time.
constexpr int kDeflateLevel = 2;
constexpr uint8_t kFilterUp = 2;
// IDAT chunks stay well below the format's 2^31 - 1 bytes.
constexpr size_t kMaxChunk = size_t(1) << 30;

void put32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, const unsigned char* data, size_t n) {
  put32(out, static_cast<uint32_t>(n));
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), n);
  // Over the type and the data as they stand in the file (libdeflate
  // answers 0 for no buffer at all, so an empty chunk is read from out too).
  put32(out, libdeflate_crc32(0, out.data() + out.size() - n - 4, n + 4));
}

// Rows of 4-byte pixels, each behind its Up filter byte, deflated in one call.
Result<std::string> encode(uint32_t width, uint32_t height, std::string_view pixels, bool bgrx) {
  if (width == 0 || height == 0 || pixels.size() / 4 / width < height)
    return err("invalid image size");
  const size_t row = size_t(width) * 4;
  const size_t raw_size = (row + 1) * height;
  auto raw = std::make_unique_for_overwrite<unsigned char[]>(raw_size);
  std::vector<unsigned char> prev(row, 0), cur(row);
  const auto* src = reinterpret_cast<const unsigned char*>(pixels.data());
  for (uint32_t y = 0; y < height; ++y, src += row) {
    const unsigned char* p = src;
    if (bgrx) {
      for (size_t x = 0; x < row; x += 4) {
        cur[x] = src[x + 2];
        cur[x + 1] = src[x + 1];
        cur[x + 2] = src[x];
        cur[x + 3] = 0xff;
      }
      p = cur.data();
    }
    unsigned char* out = raw.get() + (row + 1) * y;
    out[0] = kFilterUp;
    for (size_t x = 0; x < row; ++x)
      out[1 + x] = static_cast<unsigned char>(p[x] - prev[x]);
    std::memcpy(prev.data(), p, row);
  }

  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> z(
      libdeflate_alloc_compressor(kDeflateLevel), &libdeflate_free_compressor);
  if (!z)
    return err("libdeflate_alloc_compressor failed");
  const size_t bound = libdeflate_zlib_compress_bound(z.get(), raw_size);
  auto packed = std::make_unique_for_overwrite<unsigned char[]>(bound);
  const size_t packed_size = libdeflate_zlib_compress(z.get(), raw.get(), raw_size, packed.get(), bound);
  if (packed_size == 0)
    return err("deflate failed");
  raw.reset();

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(8 + 25 + packed_size + 12 * (packed_size / kMaxChunk + 1) + 12);
  unsigned char ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<unsigned char>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;                               // bits a sample
  ihdr[9] = static_cast<unsigned char>(kPngRgba);
  put_chunk(out, "IHDR", ihdr, sizeof ihdr); // deflate, adaptive filters, no interlace
  for (size_t at = 0; at < packed_size; at += kMaxChunk)
    put_chunk(out, "IDAT", packed.get() + at, std::min(kMaxChunk, packed_size - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

// libpng reports through callbacks; the text is kept and the call unwinds by
// longjmp to the setjmp of the function that started it. Nothing with a
// destructor lives in a frame that longjmp leaves.
struct ReadState {
  const PngSource* source = nullptr;
  std::string error;
  std::vector<char> buf = std::vector<char>(65536);
  size_t at = 0, end = 0;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<ReadState*>(png_get_error_ptr(png));
  s->error = msg ? msg : "png error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Refills the buffer; false at the end or on a read error (its text kept).
bool refill(ReadState& s) {
  auto got = (*s.source)(s.buf.data(), s.buf.size());
  if (!got) {
    s.error = got.error();
    return false;
  }
  s.at = 0;
  s.end = *got;
  return s.end > 0;
}

// Up to n bytes, fewer only at the end or on a read error.
size_t take(ReadState& s, unsigned char* data, size_t n) {
  size_t got = 0;
  while (got < n && (s.at < s.end || refill(s))) {
    const size_t part = std::min(n - got, s.end - s.at);
    std::memcpy(data + got, s.buf.data() + s.at, part);
    s.at += part;
    got += part;
  }
  return got;
}

void read_in(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  if (take(*s, data, n) < n) {
    if (s->error.empty())
      s->error = "unexpected end of PNG data";
    png_longjmp(png, 1);
  }
}

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() {
    if (png)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// The part of png_read_rows that libpng may leave by longjmp: only plain
// data and what the caller owns live here. 0: done; 1: libpng failed (text in
// the state); 2: header refused; 3: stopped by row.
int read_rows(Reader& r, ReadState& s, PngHeader& h, std::vector<png_bytep>& rows,
              std::vector<char>& image, std::vector<char>& line, Status& refused,
              const std::function<Status(const PngHeader&)>& header,
              const std::function<bool(uint32_t, const char*)>& row) {
  if (setjmp(png_jmpbuf(r.png)))
    return 1;
  png_byte sig[8];
  if (take(s, sig, 8) < 8 || png_sig_cmp(sig, 0, 8)) {
    if (s.error.empty())
      s.error = "Not a PNG file";
    return 1;
  }
  png_set_sig_bytes(r.png, 8);
  png_read_info(r.png, r.info);
  h.width = png_get_image_width(r.png, r.info);
  h.height = png_get_image_height(r.png, r.info);
  h.color_type = png_get_color_type(r.png, r.info);
  h.bit_depth = png_get_bit_depth(r.png, r.info);
  const bool interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  if (interlaced)
    (void)png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  h.row_bytes = png_get_rowbytes(r.png, r.info);
  refused = header(h);
  if (!refused)
    return 2;
  if (interlaced) {
    // The passes fill every row bit by bit: the whole image first.
    image.resize(h.row_bytes * h.height);
    rows.resize(h.height);
    for (uint32_t y = 0; y < h.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(image.data() + h.row_bytes * y);
    png_read_image(r.png, rows.data());
    for (uint32_t y = 0; y < h.height; ++y)
      if (!row(y, image.data() + h.row_bytes * y))
        return 3;
  } else {
    line.resize(h.row_bytes);
    for (uint32_t y = 0; y < h.height; ++y) {
      png_read_row(r.png, reinterpret_cast<png_bytep>(line.data()), nullptr);
      if (!row(y, line.data()))
        return 3;
    }
  }
  png_read_end(r.png, nullptr);
  return 0;
}

} // namespace

Result<std::string> png_encode_rgba(uint32_t width, uint32_t height, std::string_view rgba) {
  return encode(width, height, rgba, false);
}

Result<std::string> png_encode_bgrx(uint32_t width, uint32_t height, std::string_view bgrx) {
  return encode(width, height, bgrx, true);
}

Status png_read_rows(const PngSource& source, const std::function<Status(const PngHeader&)>& header,
                     const std::function<bool(uint32_t y, const char* row)>& row) {
  ReadState s;
  s.source = &source;
  Reader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (!r.png)
    return err("png_create_read_struct failed");
  r.info = png_create_info_struct(r.png);
  if (!r.info)
    return err("png_create_info_struct failed");
  png_set_read_fn(r.png, &s, read_in);
  PngHeader h;
  std::vector<png_bytep> rows;
  std::vector<char> image, line;
  Status refused;
  switch (read_rows(r, s, h, rows, image, line, refused, header, row)) {
  case 1:
    return err(s.error);
  case 2:
    return refused;
  default:
    return {};
  }
}

Result<PngImage> png_decode(std::string_view bytes) {
  size_t at = 0;
  PngImage img;
  Status done = png_read_rows(
      [&](char* buf, size_t n) -> Result<size_t> {
        const size_t take = std::min(n, bytes.size() - at);
        std::memcpy(buf, bytes.data() + at, take);
        at += take;
        return take;
      },
      [&](const PngHeader& h) -> Status {
        static_cast<PngHeader&>(img) = h;
        img.pixels.reserve(h.row_bytes * h.height);
        return {};
      },
      [&](uint32_t, const char* row) {
        img.pixels.append(row, img.row_bytes);
        return true;
      });
  if (!done)
    return err(done.error());
  return img;
}

} // namespace brenvo
