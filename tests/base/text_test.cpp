// The text helpers every layer shares: one rule for broken UTF-8 wherever it
// is decoded.
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry.h"

namespace {

// Each maximal invalid subsequence becomes one U+FFFD, in UTF-8 and in UTF-16 alike.
TEST(Utf8Rule, LossyDecodersReplaceMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::string in;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", "", u""},
      {"valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"a\u00E9\u20AC\U0001F600"},
      {"truncated 3-byte, then ASCII", "\xE2\x82x", R + "x", u"\uFFFDx"},
      {"truncated 3-byte at the end", "a\xE2\x82", "a" + R, u"a\uFFFD"},
      {"truncated 4-byte", "\xF0\x9F\x98", R, u"\uFFFD"},
      {"truncated, then a fresh start", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC",
       u"\uFFFD\u20AC"},
      {"lone continuation bytes", "\x80\xBF", R + R, u"\uFFFD\uFFFD"},
      {"overlong 2-byte", "\xC0\xAF", R + R, u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"no lead byte at all", "\xF5\x80", R + R, u"\uFFFD\uFFFD"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"FF between letters", "x\xFFy", "x" + R + "y", u"x\uFFFDy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brenvo::utf8_lossy(c.in), c.utf8) << c.label;
    EXPECT_EQ(platform::utf8_to_utf16_lossy(c.in), c.utf16) << c.label;
    EXPECT_EQ(platform::utf16_to_utf8_lossy(platform::utf8_to_utf16_lossy(c.in)), c.utf8)
        << c.label;
    EXPECT_EQ(brenvo::valid_utf8(c.in), c.in == c.utf8) << c.label;
  }
}

TEST(Utf8Rule, AppendEncodesEachLength) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x24, "$"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out;
    brenvo::utf8_append(out, cp);
    EXPECT_EQ(out, bytes) << std::hex << cp;
    size_t len = 0;
    EXPECT_EQ(brenvo::utf8_decode(bytes, 0, len), cp) << std::hex << cp;
    EXPECT_EQ(len, bytes.size()) << std::hex << cp;
  }
}

TEST(Trim, UnicodeWhiteSpaceIsDecodedStrictly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xE2\x80\x83 a\xE3\x80\x80", "a"},        // em space, ideographic space
      {"\xC2\xA0\xC2\x85\r\na\xE2\x80\xA8", "a"}, // NBSP, NEL, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // zero width space is no White_Space
      {"\xC2\x05x\xC2\x20", "\xC2\x05x\xC2"},     // broken bytes are never white space
      {"a \xE2\x80", "a \xE2\x80"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(brenvo::trim_ws(in), out) << testing::PrintToString(in);
}

} // namespace
