// The PNG encoder and decoder on small images built here.
#include "base/png.h"

#include <gtest/gtest.h>

namespace {

using brenvo::png_decode;
using brenvo::png_encode_bgrx;
using brenvo::png_encode_rgba;

TEST(Png, RgbaRoundTripKeepsEveryByte) {
  std::string rgba;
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
  EXPECT_EQ(img->row_bytes, 20u);
  EXPECT_EQ(img->pixels, rgba);
}

TEST(Png, ScreenPixelsGetRedAndBlueSwappedAndFullAlpha) {
  const std::string bgrx("\x01\x02\x03\x00\xff\x80\x10\x7f", 8);
  auto png = png_encode_bgrx(2, 1, bgrx);
  ASSERT_TRUE(png) << png.error();
  auto img = png_decode(*png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->pixels, std::string("\x03\x02\x01\xff\x10\x80\xff\xff", 8));
}

TEST(Png, BadInputIsRefusedWithATextOfItsOwn) {
  const std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00", 14);
  auto good = png_encode_rgba(1, 1, std::string(4, 'x'));
  ASSERT_TRUE(good);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"jpeg", jpeg}, {"cut short", good->substr(0, good->size() / 2)}};
  for (const auto& c : cases) {
    auto img = png_decode(c.bytes);
    ASSERT_FALSE(img) << c.label;
    EXPECT_FALSE(img.error().empty()) << c.label;
  }
  EXPECT_EQ(png_decode(jpeg).error(), "Not a PNG file");
  EXPECT_FALSE(png_encode_rgba(0, 1, ""));
  EXPECT_FALSE(png_encode_rgba(2, 2, std::string(15, 'x'))); // a byte short
}

} // namespace
