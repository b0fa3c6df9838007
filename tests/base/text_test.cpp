// The text helpers every layer shares: one rule for broken UTF-8 wherever it
// is decoded, and the strict readers of escapes and Base64.
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "base/random.h"
#include "platform/registry.h"

namespace {

using brenvo::base64_decode;

// Each maximal invalid subsequence becomes one U+FFFD, in UTF-8 and in UTF-16 alike.
TEST(Utf8Rule, LossyDecodersReplaceMaximalSubparts) {
  // The bytes of U+FFFD in UTF-8. Below, the count of R in the utf8 column is the number of
  // replacements that an input must yield.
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
  // E2 82 is a good start of a three-byte sequence, so together it costs one R, while ED A0 80
  // costs three: after ED no surrogate's second byte may follow, which leaves each byte invalid by
  // itself.
  for (const auto& c : cases) {
    EXPECT_EQ(brenvo::utf8_lossy(c.in), c.utf8) << c.label;
    EXPECT_EQ(platform::utf8_to_utf16_lossy(c.in), c.utf16) << c.label;
    // Going through UTF-16 must end at the same text as the direct UTF-8 repair, so the two
    // decoders can't drift apart in how they count broken bytes.
    EXPECT_EQ(platform::utf16_to_utf8_lossy(platform::utf8_to_utf16_lossy(c.in)), c.utf8)
        << c.label;
    // The strict check is tied to the lossy one: a text is valid exactly when the repair leaves it
    // unchanged. This works as long as no row's broken input equals its own repaired form.
    EXPECT_EQ(brenvo::valid_utf8(c.in), c.in == c.utf8) << c.label;
  }
}

// Pairs sit on both sides of each length change: 0x7F and 0x80, 0x7FF and 0x800, then 0x10000 as
// the first code point of four bytes and 0x10FFFF as the last one there is.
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
    // Starts at 0 so that the check of len proves the decoder set it to the bytes it consumed.
    size_t len = 0;
    EXPECT_EQ(brenvo::utf8_decode(bytes, 0, len), cp) << std::hex << cp;
    EXPECT_EQ(len, bytes.size()) << std::hex << cp;
  }
}

TEST(Trim, SetsAndEnds) {
  struct Case {
    std::string in;
    std::string set;
    // What is left after cutting both ends, and after cutting the end alone.
    std::string both, back;
  } cases[] = {
      {" \ta b\t ", " \t", "a b", " \ta b"},
      {"\r\n x \r\n", " \t", "\r\n x \r\n", "\r\n x \r\n"},
      {"\r\n x \r\n", " \t\r\n", "x", "\r\n x"},
      {" \t \t", " \t", "", ""},
      {"", " \t", "", ""},
      {"\xC2\xA0x", " \t", "\xC2\xA0x", "\xC2\xA0x"}, // bytes, not code points
  };
  // The set replaces the default and is taken literally: with only space and tab in it, the text
  // that starts with CR LF stays whole, since trimming stops at the first byte outside the set.
  for (const auto& c : cases) {
    EXPECT_EQ(brenvo::trim(c.in, c.set), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(brenvo::trim_back(c.in, c.set), c.back) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(brenvo::trim(" \tx\t "), "x"); // the default set
}

// The fourth row is the trap: joining the low bits of C2 05 without checking the second byte gives
// 0x85 (NEL), and C2 20 gives 0xA0 (NBSP). A strict decoder sees a stray C2 instead, so just the
// final plain space goes and the C2 before it stays.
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

// Upper and lower case ASCII letters differ in bit 0x20, but so do @ (0x40) and ` (0x60), or the
// last bytes of the two C3 pairs. Folding by that bit without a check for A to Z would make these
// rows equal.
TEST(AsciiCase, OnlyLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"a", "ab", false},
      {"@[", "`{", false},             // one bit apart, but no letters
      {"\xC3\x84", "\xC3\xA4", false}, // non-ASCII stays as it is
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(brenvo::ascii_lower("AZaz@[\xC3\x84"), "azaz@[\xC3\x84");
}

TEST(Hex, DigitsBothWays) {
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  EXPECT_EQ(brenvo::hex_lower(std::string("\x00\x09\x0f\x10\xa5\xff", 6)), "00090f10a5ff");
  EXPECT_EQ(brenvo::hex_lower(""), "");
  // Besides the digits themselves, the table takes the direct neighbours of each range in ASCII: /
  // and : around 0-9, @ and G around A-F, ` and g around a-f. An off-by-one bound shows up here.
  const std::pair<char, int> digits[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1},
  };
  for (const auto& [c, v] : digits)
    EXPECT_EQ(brenvo::hex_value(c), v) << c;
}

// No value in bytes means that the text must be refused; an empty string is a successful decode of
// nothing, as in the first row.
struct B64Case {
  const char* text;
  std::optional<std::string> bytes;
};

TEST(Base64Strict, Table) {
  // AAE= and AAF= show the rule on trailing bits: E is 000100 and F is 000101, and two bytes use
  // up only the first four of those bits. E leaves 00 and decodes to 00 01; F leaves 01 and is
  // refused, so each byte string has a single accepted spelling.
  const B64Case cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"AAE=", std::string("\0\x01", 2)},
      {"AAF=", std::nullopt}, // trailing bits not zero
      {"AAA=", std::string(2, '\0')},
      {"AQ==", std::string("\x01")},
      {"AR==", std::nullopt},     // trailing bits not zero
      {"AA", std::nullopt},       // padding missing
      {"AA=", std::nullopt},      // padding short
      {"A===", std::nullopt},     // three pads
      {"AA==AA==", std::nullopt}, // padding inside
      {"A=A=", std::nullopt},
      {"=AAA", std::nullopt},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"-_-_", std::nullopt}, // URL alphabet
      {"AA A", std::nullopt},
      {"QUJD\n", std::nullopt}, // no line ends either
      {"QU\xC3\xA9", std::nullopt},
      {"QUJD", std::string("ABC")},
      {"QUI=", std::string("AB")},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    // Stops the test on a mismatch, so past this point both sides hold a value or neither does.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.bytes) << c.text;
    }
  }
}

TEST(Base64Strict, EncodeRoundTrips) {
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10"}) {
    auto back = base64_decode(brenvo::base64_encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(brenvo::base64_encode("ABC"), "QUJD");
  // Every byte value, at every length of the last group, after a prefix.
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += char(b);
  // Lengths 256, 255 and 254 leave 1, 0 and 2 bytes for the last group of three, so both paddings
  // and the unpadded end are met.
  for (size_t cut : {all.size(), all.size() - 1, all.size() - 2}) {
    // The prefix proves that base64_append adds to the text and does not overwrite it; its five
    // characters are cut off again before decoding.
    std::string out = "data:";
    brenvo::base64_append(out, std::string_view(all).substr(0, cut));
    ASSERT_EQ(out.rfind("data:", 0), 0u);
    auto back = base64_decode(out.substr(5));
    ASSERT_TRUE(back) << cut;
    EXPECT_EQ(*back, all.substr(0, cut));
  }
  // FB FF splits into 111110, 111111 and 111100, that is 62, 63 and 60, so both symbols that
  // differ in the URL alphabet appear.
  EXPECT_EQ(brenvo::base64_encode("\xfb\xff"), "+/8=");
}

TEST(Percent, DecodeTable) {
  struct Case {
    const char* in;
    bool plus_is_space;
    std::optional<std::string> out;
  } cases[] = {
      {"", false, ""},
      {"a%20b", false, "a b"},
      {"%2f%2F", false, "//"},
      {"%e2%82%ac", false, "\xE2\x82\xAC"},
      {"a+b", false, "a+b"}, // a path keeps its plus
      {"a+b", true, "a b"},  // a query text's plus is a space
      {"%2B", true, "+"},
      {"%", false, std::nullopt},
      {"a%4", false, std::nullopt},
      {"%G0", false, std::nullopt},
      {"%0g", false, std::nullopt},
      {"%00", false, std::nullopt}, // a NUL ends texts early further down
      {"%%41", false, std::nullopt},
  };
  // Escapes take exactly two hex digits of either case. In %%41 the first percent sign is followed
  // by another one, so the text is refused, not read as a literal percent sign and an A.
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::percent_decode(c.in, c.plus_is_space), c.out)
        << c.in << " " << c.plus_is_space;
}

TEST(Percent, EncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(brenvo::percent_encode("Az09-_.~ /+%&=\xC3\xA9"), "Az09-_.~%20%2F%2B%25%26%3D%C3%A9");
  // Starts at 1 because the decoder refuses %00, so a NUL could not make the round trip.
  std::string every;
  for (int c = 1; c < 256; ++c)
    every += static_cast<char>(c);
  // Decoding with plus as space is the harder check: a plus sign survives only because the encoder
  // writes it as %2B.
  EXPECT_EQ(brenvo::percent_decode(brenvo::percent_encode(every), true), every);
}

// Eight draws of 32 lowercase hex digits (128 bits each) must all differ; the set drops repeats,
// so its size at the end shows a collision.
TEST(RandomToken, IsFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = brenvo::random_token();
    ASSERT_TRUE(token) << token.error();
    ASSERT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 8u);
}

} // namespace
