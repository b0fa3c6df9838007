// Decoding of remote bodies: the JSON bound and the lossy UTF-8 text.
#include "core/services/remote_body.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

TEST(RemoteJson, AcceptsOneValueWithinTheNestingBound) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Row {
    std::string body;
    bool ok;
  };
  const Row rows[] = {
      {R"( {"a":1} )", true},
      {R"({"a":1,"a":2})", true}, // the last duplicate wins
      {"\"[[[[ inside a string ]\"", true},
      {nested(kRemoteJsonDepth), true},
      {nested(kRemoteJsonDepth + 1), false},
      {"[\"\\\"[\"," + nested(kRemoteJsonDepth - 1) + "]", true}, // an escaped quote in a string
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"", false},
      {"<html>", false},
      {"\"\xff\"", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(decode_remote_json(row.body).has_value(), row.ok) << row.body.substr(0, 40);
  EXPECT_EQ(decode_remote_json(R"({"a":1,"a":2})")->dump(), R"({"a":2})");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"время", "время"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xD0", r}, // cut at the end
      {"\xE2\x82"
       "x",
       r + "x"},                   // a valid start is replaced as one
      {"\xED\xA0\x80", r + r + r}, // surrogates are not UTF-8
      {"\xC0\xAF", r + r},         // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
  };
  for (const auto& row : rows)
    EXPECT_EQ(utf8_lossy(row.in), row.out) << row.in;
}

} // namespace
} // namespace brenvo
