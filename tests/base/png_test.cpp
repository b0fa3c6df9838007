// The PNG encoder and decoder on small images built here.
#include "base/png.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdlib>

#include "fakes/libpng_file.h"

namespace {

using brenvo::png_decode;
using brenvo::png_encode_bgrx;
using brenvo::png_encode_rgba;

TEST(Png, RgbaRoundTripKeepsEveryByte) {
  std::string rgba;
  // Fifteen pixels whose four channels each follow a different formula, so swapped channels or
  // shifted pixels would show in the final comparison.
  for (int i = 0; i < 5 * 3; ++i)
    rgba += std::string{char(i * 17), char(255 - i), char(i * 3), char(i * 11)};
  auto png = png_encode_rgba(5, 3, rgba);
  ASSERT_TRUE(png) << png.error();
  auto img = png_decode(*png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 5u);
  EXPECT_EQ(img->height, 3u);
  EXPECT_EQ(img->color_type, brenvo::kPngRgba);
  EXPECT_EQ(img->bit_depth, 8);
  // Five pixels of four bytes, without the filter byte that each row carries inside the file.
  EXPECT_EQ(img->row_bytes, 20u);
  EXPECT_EQ(img->pixels, rgba);
}

TEST(Png, ScreenPixelsGetRedAndBlueSwappedAndFullAlpha) {
  // The length is given because the first pixel ends in a zero byte, which would cut the literal
  // short. Pixel 01 02 03 00 must come back as 03 02 01 ff, and ff 80 10 7f as 10 80 ff ff: the
  // fourth byte is dropped whatever it holds.
  const std::string bgrx("\x01\x02\x03\x00\xff\x80\x10\x7f", 8);
  auto png = png_encode_bgrx(2, 1, bgrx);
  ASSERT_TRUE(png) << png.error();
  auto img = png_decode(*png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->pixels, std::string("\x03\x02\x01\xff\x10\x80\xff\xff", 8));
  // Rows wide enough for the encoder's 16-byte steps, with pixels left over,
  // and rows that differ from the row above in every byte.
  for (uint32_t w : {3u, 4u, 5u, 37u}) {
    // At four bytes a pixel, width 3 stays below one 16-byte step, 4 fills exactly one, 5 leaves
    // one pixel over, and 37 makes nine steps and one pixel.
    const uint32_t h = 4;
    std::string screen, want;
    // Seeded from the width, so a failure repeats with the same pixels on the next run. Unsigned
    // arithmetic wraps, which the generator relies on.
    uint32_t v = w;
    for (uint32_t i = 0; i < w * h; ++i) {
      char px[4];
      for (char& c : px)
        c = char((v = v * 1103515245u + 12345u) >> 24);
      screen.append(px, 4);
      want += std::string{px[2], px[1], px[0], '\xff'};
    }
    auto wide = png_encode_bgrx(w, h, screen);
    ASSERT_TRUE(wide) << w;
    auto back = png_decode(*wide);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, want) << w;
  }
}

TEST(Png, BadInputIsRefusedWithATextOfItsOwn) {
  // The explicit length keeps the zero bytes inside the literal.
  const std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00", 14);
  auto good = png_encode_rgba(1, 1, std::string(4, 'x'));
  ASSERT_TRUE(good);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"jpeg", jpeg}, {"cut short", good->substr(0, good->size() / 2)}};
  for (const auto& c : cases) {
    auto img = png_decode(c.bytes);
    // Must stop the test here, since the next line reads the error, which only a failed result
    // has.
    ASSERT_FALSE(img) << c.label;
    EXPECT_FALSE(img.error().empty()) << c.label;
  }
  EXPECT_EQ(png_decode(jpeg).error(), "Not a PNG file");
  // A zero width is refused even though the empty buffer has exactly the 0 * 1 * 4 bytes such an
  // image would need.
  EXPECT_FALSE(png_encode_rgba(0, 1, ""));
  EXPECT_FALSE(png_encode_rgba(2, 2, std::string(15, 'x'))); // a byte short
}

// The one-call reader against libpng's, over every row filter, RGB and
// RGBA, and the image split over many IDAT chunks.
TEST(Png, WholeFileReaderGivesLibpngsRows) {
  const uint32_t w = 37, h = 23;
  const struct {
    int filters;
    const char* name;
  } cases[] = {{PNG_FILTER_NONE, "none"}, {PNG_FILTER_SUB, "sub"},     {PNG_FILTER_UP, "up"},
               {PNG_FILTER_AVG, "avg"},   {PNG_FILTER_PAETH, "paeth"}, {PNG_ALL_FILTERS, "all"}};
  for (int type : {brenvo::kPngRgb, brenvo::kPngRgba}) {
    const size_t bpp = type == brenvo::kPngRgba ? 4 : 3;
    std::string pixels;
    uint32_t v = 7;
    // Every fifth byte is pseudo-random and the others climb by one every seven bytes, so the rows
    // mix smooth stretches with jumps.
    for (size_t i = 0; i < w * h * bpp; ++i)
      pixels += char(i % 5 == 0 ? (v = v * 1103515245u + 12345u) >> 24 : i / 7);
    for (const auto& c : cases) {
      for (size_t idat : {size_t(0), size_t(64)}) {
        const std::string file = fake::libpng_file(w, h, type, 8, pixels, c.filters, idat);
        std::string rows;
        brenvo::PngHeader seen;
        brenvo::Status done;
        // Two results are checked: the returned bool says whether the reader took the file at all,
        // and done holds the status of the reading itself.
        ASSERT_TRUE(brenvo::png_read_rows_whole(
            file, 1 << 20,
            [&](const brenvo::PngHeader& hd) {
              // Kept for the row callback, which takes the row length from it; the header
              // therefore has to arrive before the first row.
              seen = hd;
              return brenvo::Status{};
            },
            [&](uint32_t y, const char* row) {
              // Holds only if rows come from the top down with none skipped or repeated: at row y
              // exactly y rows have been gathered.
              EXPECT_EQ(y * seen.row_bytes, rows.size());
              rows.append(row, seen.row_bytes);
              return true;
            },
            done))
            << c.name << " " << type << " " << idat;
        EXPECT_TRUE(done);
        EXPECT_EQ(seen.width, w);
        EXPECT_EQ(seen.height, h);
        EXPECT_EQ(seen.row_bytes, w * bpp);
        EXPECT_EQ(rows, pixels) << c.name << " " << type << " " << idat;
      }
    }
  }
}

// A PNG of 8-bit pixels whose rows carry the filter types given, in turn
// (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth).
std::string filtered_png(uint32_t w, uint32_t h, int type, const std::string& pixels,
                         const std::vector<int>& filters) {
  // n counts pixel bytes only; each row in raw is one byte longer, for its filter type.
  const size_t bpp = type == brenvo::kPngRgba ? 4 : 3, n = w * bpp;
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    // The list is repeated down the image and must not be empty. With {0, 2, 2, 4}, row 5 takes
    // entry 1, which is Up.
    const int f = filters[y % filters.size()];
    raw += char(f);
    for (size_t x = 0; x < n; ++x) {
      auto at = [&](uint32_t row, size_t col) -> int {
        // Read as unsigned: a negative value for bytes of 128 and more would spoil the average and
        // the Paeth distances.
        return (unsigned char)pixels[row * n + col];
      };
      // a is the same channel of the pixel to the left, b the byte above, c the one above a.
      // Neighbours outside the image count as zero, as the decoder assumes too.
      const int a = x >= bpp ? at(y, x - bpp) : 0, b = y ? at(y - 1, x) : 0,
                c = x >= bpp && y ? at(y - 1, x - bpp) : 0;
      // Distances of a, b and c from the estimate a + b - c, with the estimate cancelled out. For
      // a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is the prediction.
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      // Ties go to a, then b, then c; the decoder uses the same order, and any other would rebuild
      // different bytes. The average is taken in int, so 200 and 100 give 150 with no wrap at 256.
      const int pred = f == 1   ? a
                       : f == 2 ? b
                       : f == 3 ? (a + b) / 2
                       : f == 4 ? (pa <= pb && pa <= pc ? a
                                   : pb <= pc           ? b
                                                        : c)
                                : 0;
      // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and adding 10 again
      // gives 5. Predictions come from the original pixels, because the decoder predicts from
      // bytes it has already rebuilt.
      raw += char(at(y, x) - pred);
    }
  }
  libdeflate_compressor* z = libdeflate_alloc_compressor(6);
  // Sized for the worst case first, then cut to the length the compressor returns. IDAT data must
  // be a zlib stream, not bare deflate.
  std::string packed(libdeflate_zlib_compress_bound(z, raw.size()), '\0');
  packed.resize(libdeflate_zlib_compress(z, raw.data(), raw.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(z);
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const char* name, const std::string& data) {
    const std::string body = name + data;
    // The length counts the data alone, while the CRC covers the chunk name and the data.
    return be32(uint32_t(data.size())) + body + be32(libdeflate_crc32(0, body.data(), body.size()));
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(w) + be32(h) + std::string{8, char(type), 0, 0, 0}) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// Sampled, the rows and pixels at multiples of the step are libpng's own
// whatever the filters of the rows between them: runs of None and Up rows
// (where only the kept pixels are reversed) meeting Sub, Average and Paeth
// rows (which need whole rows) above and below kept ones.
TEST(Png, WholeFileReaderSampledGivesTheKeptPixels) {
  // Neither side is a multiple of 2, 3 or 5, so the last sampling step is always cut short at the
  // edge.
  const uint32_t w = 41, h = 29;
  // With {0, 2, 2, 4} and step 3, kept row 3 is Paeth and needs all of row 2, although row 2
  // itself is not handed out.
  const std::vector<std::vector<int>> patterns = {
      {2}, {0, 2, 2, 4}, {2, 2, 2, 1}, {2, 3, 2, 2, 2}, {4, 2, 2, 2, 0, 2, 2}, {1, 0, 3, 2, 4, 2}};
  for (int type : {brenvo::kPngRgb, brenvo::kPngRgba}) {
    const size_t bpp = type == brenvo::kPngRgba ? 4 : 3;
    std::string pixels;
    uint32_t v = 11;
    for (size_t i = 0; i < w * h * bpp; ++i)
      pixels += char((v = v * 1103515245u + 12345u) >> 24);
    for (size_t p = 0; p < patterns.size(); ++p)
      for (uint32_t step : {1u, 2u, 3u, 5u}) {
        const std::string file = filtered_png(w, h, type, pixels, patterns[p]);
        // Checks filtered_png first, so that a mistake in building the file is not taken for one
        // in the sampled reader.
        ASSERT_EQ(png_decode(file)->pixels, pixels) << "the file itself, pattern " << p;
        std::vector<uint32_t> seen_rows;
        // Mismatches are counted and checked once, instead of reporting a failure for each pixel.
        int wrong = 0;
        brenvo::Status done;
        ASSERT_TRUE(brenvo::png_read_rows_whole(
            file, 1 << 20, [](const brenvo::PngHeader&) { return brenvo::Status{}; },
            [&](uint32_t y, const char* row) {
              seen_rows.push_back(y);
              // Only columns at multiples of the step are compared; what the row holds between
              // them is left open.
              for (uint32_t x = 0; x < w; x += step)
                wrong += std::string_view(row + x * bpp, bpp) !=
                         std::string_view(pixels).substr((size_t(y) * w + x) * bpp, bpp);
              return true;
            },
            done,
            [&](const brenvo::PngHeader& hd) {
              EXPECT_EQ(hd.width, w);
              return step;
            }));
        EXPECT_TRUE(done);
        std::vector<uint32_t> want_rows;
        // For step 5 these are rows 0, 5, 10, 15, 20 and 25. The comparison below catches extra
        // rows as well as missing ones.
        for (uint32_t y = 0; y < h; y += step)
          want_rows.push_back(y);
        EXPECT_EQ(seen_rows, want_rows) << "pattern " << p << ", step " << step;
        EXPECT_EQ(wrong, 0) << "pattern " << p << ", step " << step << ", type " << type;
      }
  }
}

// Whatever it cannot take it leaves to libpng untouched: nothing is called.
TEST(Png, WholeFileReaderLeavesOtherFilesAlone) {
  const std::string rgb(8 * 6 * 3, 'a');
  const std::string good = fake::libpng_file(8, 6, brenvo::kPngRgb, 8, rgb);
  std::string bad_crc = good;
  // The closing IEND chunk takes 12 bytes and the CRC of the IDAT before it 4, so this offset
  // falls on the last four data bytes and the stored CRC no longer matches.
  bad_crc[good.size() - 20] ^= 1; // inside the last IDAT
  std::string grey(8 * 6, 'g');
  const struct {
    const char* name;
    std::string file;
    // Bounds the unpacked data including one filter byte a row: 6 * (8 * 3 + 1) = 150 bytes here,
    // so 149 is just too little.
    size_t limit;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 14), 1 << 20},
      {"damaged chunk", bad_crc, 1 << 20},
      {"over the limit", good, 6 * (8 * 3 + 1) - 1},
      {"grey", fake::libpng_file(8, 6, brenvo::kPngGray, 8, grey), 1 << 20},
      {"sixteen-bit", fake::libpng_file(8, 6, brenvo::kPngRgb, 16, rgb + rgb), 1 << 20},
      {"not a PNG", "\xff\xd8\xff\xe0 not a png at all, not at all", 1 << 20},
  };
  for (const auto& c : cases) {
    // Counts header and row callbacks together. It must stay zero, so that a caller can pass a
    // refused file to another decoder without undoing anything.
    int calls = 0;
    brenvo::Status done;
    EXPECT_FALSE(brenvo::png_read_rows_whole(
        c.file, c.limit,
        [&](const brenvo::PngHeader&) {
          ++calls;
          return brenvo::Status{};
        },
        [&](uint32_t, const char*) { return ++calls, true; }, done))
        << c.name;
    EXPECT_EQ(calls, 0) << c.name;
  }
  // The exact limit is enough.
  brenvo::Status done;
  EXPECT_TRUE(brenvo::png_read_rows_whole(
      good, 6 * (8 * 3 + 1), [](const brenvo::PngHeader&) { return brenvo::Status{}; },
      [](uint32_t, const char*) { return true; }, done));
}

} // namespace
