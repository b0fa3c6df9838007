// The strict JSON reader: nlohmann's value, with every repeated member named
// by its pointer, and the texts nlohmann would let through refused.
#include "base/json_strict.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using brenvo::parse_strict_json;
using Set = std::set<std::string>;

// Duplicates are gathered in a set, so a member given three times still yields one pointer. A
// repeated object is searched each time it appears: with "o" given twice and "i" twice in each,
// the result is "/o" and "/o/i".
TEST(StrictJson, ValueAsNlohmannsAndRepeatedMembersByPointer) {
  const struct {
    const char* label;
    std::string text;
    // JSON Pointers, in which "~" inside a key is written "~0" and "/" is written "~1"; key "a/b"
    // holding "~" gives "/a~1b/~0".
    Set duplicates;
  } cases[] = {
      {"no repeat", R"({"a":[1,{"b":2}],"c":{"d":null}})", {}},
      {"top level, the last wins", R"({"a":1,"b":2,"a":3})", {"/a"}},
      {"three times, named once", R"({"a":1,"a":2,"a":3})", {"/a"}},
      {"in an object in an array", R"({"x":[0,{"k":1},{"k":2,"k":3}]})", {"/x/2/k"}},
      {"deep, beside others", R"({"p":{"q":{"r":1,"s":[],"r":{"t":1}}},"u":{"r":1}})",
       {"/p/q/r"}},
      {"a repeated container's own repeats",
       R"({"o":{"i":1,"i":2},"o":{"i":3,"i":4}})", {"/o", "/o/i"}},
      {"escaped keys", R"({"a/b":{"~":1,"~":2},"a/b":0})", {"/a~1b/~0", "/a~1b"}},
      {"keys of equal text in other objects", R"([{"k":1},{"k":2},[{"k":3}]])", {}},
      {"an array at the top", R"([[],[[{"z":1,"z":1}]]])", {"/1/0/0/z"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict_json(c.text);
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
    // nlohmann's own parse of the same text is the expected value, which also pins that the last
    // of repeated members wins.
    EXPECT_EQ(parsed->value, nlohmann::json::parse(c.text)) << c.label;
    EXPECT_EQ(parsed->duplicates, c.duplicates) << c.label;
  }
  auto nested = parse_strict_json(R"({"keys":{"info":{"key":"A","key":"B"}}})");
  ASSERT_TRUE(nested);
  // The first argument points at the enclosing object and the second is the bare member name.
  // "info" appears once in "/keys", so a repeat further down inside it does not count.
  EXPECT_TRUE(nested->duplicated("/keys/info", "key"));
  EXPECT_FALSE(nested->duplicated("/keys", "info"));
}

TEST(StrictJson, RefusesWhatNlohmannWouldTake) {
  // The pair sits on both sides of the bound: 128 nested arrays are accepted, 129 are refused.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(parse_strict_json(deep_ok));
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8 in a string", "[\"\xC0\xAF\"]"},
      {"trailing text", "{} x"},
      {"two values", "1 2"},
      {"comment", "/* c */ {}"},
      {"nesting past the bound", too_deep},
      {"cut off", R"({"a":[1,)"},
      {"empty", ""},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(parse_strict_json(c.text)) << c.label;
}

} // namespace
