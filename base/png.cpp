#include "base/png.h"

#include "base/big_buffer.h"

#include <libdeflate.h>
#include <png.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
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

// One row of 4-byte pixels behind its Up filter: each byte less the one
// above it (nothing above the first row). From B, G, R, X the bytes go out
// as R, G, B, A with A opaque, so the alpha's difference is 0 below the first
// row. The filter works byte by byte, so the order of the bytes can be
// changed after it.
void up_row(unsigned char* out, const unsigned char* cur, const unsigned char* above, size_t n,
            bool bgrx) {
  size_t x = 0;
#ifdef __SSE2__
  const __m128i none = _mm_setzero_si128();
  const __m128i opaque = above ? none : _mm_set1_epi32(bgrx ? int(0xff000000u) : 0);
  const __m128i low = _mm_set1_epi32(0xff), mid = _mm_set1_epi32(0xff00),
                high = _mm_set1_epi32(0xff0000);
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
    const __m128i b =
        above ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x)) : none;
    __m128i d = _mm_sub_epi8(a, b);
    if (bgrx)
      d = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(_mm_srli_epi32(d, 16), low), _mm_and_si128(d, mid)),
          _mm_or_si128(_mm_and_si128(_mm_slli_epi32(d, 16), high), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), d);
  }
#endif
  for (; x < n; x += 4) {
    unsigned char d[4];
    for (int i = 0; i < 4; ++i)
      d[i] = static_cast<unsigned char>(cur[x + i] - (above ? above[x + i] : 0));
    if (bgrx) {
      std::swap(d[0], d[2]);
      d[3] = above ? 0 : 0xff;
    }
    std::memcpy(out + x, d, 4);
  }
}

// Rows of 4-byte pixels, each behind its Up filter byte, deflated in one call.
Result<std::string> encode(uint32_t width, uint32_t height, std::string_view pixels, bool bgrx) {
  if (width == 0 || height == 0 || pixels.size() / 4 / width < height)
    return err("invalid image size");
  const size_t row = size_t(width) * 4;
  const size_t raw_size = (row + 1) * height;
  BigBuffer raw(raw_size);
  if (!raw.data())
    return err("out of memory");
  const auto* src = reinterpret_cast<const unsigned char*>(pixels.data());
  for (uint32_t y = 0; y < height; ++y) {
    unsigned char* out = raw.data() + (row + 1) * y;
    out[0] = kFilterUp;
    up_row(out + 1, src + row * y, y ? src + row * (y - 1) : nullptr, row, bgrx);
  }

  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> z(
      libdeflate_alloc_compressor(kDeflateLevel), &libdeflate_free_compressor);
  if (!z)
    return err("libdeflate_alloc_compressor failed");
  const size_t bound = libdeflate_zlib_compress_bound(z.get(), raw_size);
  BigBuffer packed(bound);
  if (!packed.data())
    return err("out of memory");
  const size_t packed_size =
      libdeflate_zlib_compress(z.get(), raw.data(), raw_size, packed.data(), bound);
  if (packed_size == 0)
    return err("deflate failed");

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
    put_chunk(out, "IDAT", packed.data() + at, std::min(kMaxChunk, packed_size - at));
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

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

#ifdef __SSE2__
template <size_t B> __m128i load_pixel(const unsigned char* p) {
  int v = 0;
  std::memcpy(&v, p, B);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

template <size_t B> void store_pixel(unsigned char* p, __m128i v) {
  const int x = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &x, B);
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i pick(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The channels of a pixel side by side in 16-bit lanes: one pixel's
// predictor at a time, as the one to its left must be known first.
template <size_t B> void paeth_row(unsigned char* cur, const unsigned char* prev, size_t n) {
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (size_t x = 0; x + B <= n; x += B) {
    const __m128i b = load_pixel<B>(prev + x);
    const __m128i d = load_pixel<B>(cur + x);
    const __m128i to_a = _mm_sub_epi16(b, c), to_b = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(to_a), pb = abs16(to_b), pc = abs16(_mm_add_epi16(to_a, to_b));
    const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i pred =
        pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(pred, d), low);
    store_pixel<B>(cur + x, a);
    c = b;
  }
}
#else
template <size_t B> void paeth_row(unsigned char* cur, const unsigned char* prev, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const int a = x >= B ? cur[x - B] : 0, b = prev[x], c = x >= B ? prev[x - B] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    cur[x] = static_cast<unsigned char>(cur[x] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
  }
}
#endif

// One row's filter reversed; B bytes a pixel, prev the row above after its
// own reversal (zeros above the first row). The channels of a pixel are
// independent, so the compiler can keep B chains going side by side.
template <size_t B>
bool unfilter_row(int type, unsigned char* cur, const unsigned char* prev, size_t n) {
  switch (type) {
  case 0:
    return true;
  case 1:
    for (size_t x = B; x < n; ++x)
      cur[x] = static_cast<unsigned char>(cur[x] + cur[x - B]);
    return true;
  case 2:
    for (size_t x = 0; x < n; ++x)
      cur[x] = static_cast<unsigned char>(cur[x] + prev[x]);
    return true;
  case 3: {
    // The pixel to the left stays in registers: through memory each byte
    // would wait for the store of the one before it.
    unsigned a[B] = {};
    for (size_t x = 0; x + B <= n; x += B)
      for (size_t k = 0; k < B; ++k)
        cur[x + k] = static_cast<unsigned char>(a[k] = (cur[x + k] + ((a[k] + prev[x + k]) >> 1)) & 0xff);
    return true;
  }
  case 4:
    paeth_row<B>(cur, prev, n);
    return true;
  default:
    return false;
  }
}

// The rows at multiples of step, and in them the pixels at multiples of
// step, unfiltered in place and handed to row top to bottom until it answers
// false. A row is reversed only as far as those rows need it: a row filtered
// None or Up needs of the row above just the same pixels, so along such rows
// only the kept pixels are done; Sub, Average and Paeth need the whole row,
// and the last two the whole row above too. The filter types must be known
// good.
template <size_t B>
void unfilter_sampled(unsigned char* raw, size_t stride, uint32_t height, uint32_t step,
                      const std::function<bool(uint32_t y, const char* row)>& row) {
  constexpr unsigned char kNone = 0, kKept = 1, kAll = 2;
  const size_t n = stride - 1;
  std::vector<unsigned char> need(height, kNone);
  for (uint32_t y = 0; y < height; y += step)
    need[y] = step == 1 ? kAll : kKept;
  for (uint32_t y = height; y-- > 0;) {
    const unsigned char f = raw[stride * y];
    if (need[y] != kNone && f != 0 && f != 2)
      need[y] = kAll;
    if (y > 0) {
      const unsigned char above = need[y] == kNone || f <= 1 ? kNone : f == 2 ? need[y] : kAll;
      need[y - 1] = std::max(need[y - 1], above);
    }
  }
  std::vector<unsigned char> zeros(n, 0);
  const unsigned char* prev = zeros.data();
  const size_t skip = B * size_t(step);
  for (uint32_t y = 0; y < height; ++y, raw += stride) {
    unsigned char* cur = raw + 1;
    if (need[y] == kAll)
      unfilter_row<B>(raw[0], cur, prev, n);
    else if (need[y] == kKept && raw[0] == 2)
      for (size_t x = 0; x < n; x += skip)
        for (size_t k = 0; k < B; ++k)
          cur[x + k] = static_cast<unsigned char>(cur[x + k] + prev[x + k]);
    prev = cur;
    if (y % step == 0 && !row(y, reinterpret_cast<const char*>(cur)))
      return;
  }
}

} // namespace

bool png_read_rows_whole(std::string_view file, size_t raw_limit,
                         const std::function<Status(const PngHeader&)>& header,
                         const std::function<bool(uint32_t y, const char* row)>& row, Status& done,
                         const std::function<uint32_t(const PngHeader&)>& sample) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const size_t size = file.size();
  if (size < 8 + 25 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0)
    return false;
  PngHeader h;
  std::vector<std::pair<const unsigned char*, size_t>> idats;
  size_t idat_size = 0;
  bool ended = false;
  for (size_t at = 8; at + 12 <= size && !ended;) {
    const uint32_t len = get32(p + at);
    if (len > size - at - 12)
      return false;
    const unsigned char* type = p + at + 4;
    const unsigned char* data = p + at + 8;
    const bool first = at == 8;
    const bool critical = !(type[0] & 0x20);
    const bool idat = std::memcmp(type, "IDAT", 4) == 0;
    // The image data's own Adler-32, checked as it is inflated, covers it as
    // a browser showing the file checks it; its CRC would cost a read of
    // the whole file more.
    if (critical && !idat && libdeflate_crc32(0, type, len + 4) != get32(data + len))
      return false;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (!first || len != 13)
        return false;
      h.width = get32(data);
      h.height = get32(data + 4);
      h.bit_depth = data[8];
      h.color_type = data[9];
      if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu ||
          h.bit_depth != 8 || (h.color_type != kPngRgb && h.color_type != kPngRgba) ||
          data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false;
      h.row_bytes = size_t(h.width) * (h.color_type == kPngRgba ? 4 : 3);
    } else if (first) {
      return false;
    } else if (idat) {
      idats.emplace_back(data, len);
      idat_size += len;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (critical && std::memcmp(type, "PLTE", 4) != 0) {
      return false;
    }
    at += 12 + size_t(len);
  }
  if (!ended || idats.empty())
    return false;
  const size_t stride = h.row_bytes + 1;
  if (stride > raw_limit / h.height)
    return false;
  const size_t raw_size = stride * h.height;
  // The image, and behind it the IDAT data joined when it is split; the
  // thread keeps the memory for its next image (a gallery's thumbnails).
  ScratchBuffer buf(1, raw_size + (idats.size() > 1 ? idat_size : 0));
  if (!buf.data())
    return false;
  unsigned char* raw = buf.data();
  const unsigned char* idat = idats[0].first;
  if (idats.size() > 1) {
    unsigned char* joined = raw + raw_size;
    size_t at = 0;
    for (const auto& [data, len] : idats) {
      std::memcpy(joined + at, data, len);
      at += len;
    }
    idat = joined;
  }
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> z(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!z)
    return false;
  size_t got = 0;
  if (libdeflate_zlib_decompress(z.get(), idat, idat_size, raw, raw_size, &got) !=
          LIBDEFLATE_SUCCESS ||
      got != raw_size)
    return false;
  for (uint32_t y = 0; y < h.height; ++y)
    if (raw[stride * y] > 4)
      return false;
  done = header(h);
  if (!done)
    return true;
  const uint32_t step = sample ? std::max<uint32_t>(sample(h), 1) : 1;
  if (h.color_type == kPngRgba)
    unfilter_sampled<4>(raw, stride, h.height, step, row);
  else
    unfilter_sampled<3>(raw, stride, h.height, step, row);
  return true;
}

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
