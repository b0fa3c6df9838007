#include "base/records.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using brenvo::Status;
using nlohmann::json;
using nlohmann::ordered_json;
namespace record = brenvo::record;

struct Inner {
  std::string name;
  bool on = true;
  bool operator==(const Inner&) const = default;
};

// Members deliberately out of alphabetical order: the table's order is the file's.
struct Outer {
  bool flag = false;
  std::optional<std::string> note;
  Inner inner;
  std::vector<std::string> list;
  uint32_t count = 0;
  uint8_t small = 0;
  bool operator==(const Outer&) const = default;
};

constexpr std::array<record::Field<Inner>, 2> kInnerFields{{
    record::field<&Inner::name, record::text>("name"),
    record::field<&Inner::on, record::boolean>("on"),
}};

void to_json(ordered_json& j, const Inner& v) { record::encode(kInnerFields, v, j); }

Status inner(const json& v, const record::Where& at, Inner& out) {
  return record::decode(v, at, "Inner", kInnerFields, out);
}

constexpr std::array<record::Field<Outer>, 6> kOuterFields{{
    record::field<&Outer::flag, record::boolean>("flag"),
    record::field<&Outer::note, record::optional_text>("note"),
    record::field<&Outer::inner, inner>("inner"),
    record::field<&Outer::list, record::texts>("list"),
    record::field<&Outer::count, record::u32>("count"),
    record::field<&Outer::small, record::u8>("small"),
}};

std::string encoded(const Outer& v) {
  ordered_json j;
  record::encode(kOuterFields, v, j);
  return j.dump();
}

const Outer kFilled{true, "заметка", {"x", false}, {"a", "b"}, 4294967295u, 255};

TEST(RecordTable, EncodesInTableOrderWithAbsentAsNull) {
  struct Case {
    Outer value;
    std::string want;
  } cases[] = {
      {Outer{}, R"({"flag":false,"note":null,"inner":{"name":"","on":true},"list":[],"count":0,)"
                R"("small":0})"},
      {kFilled, R"({"flag":true,"note":"заметка","inner":{"name":"x","on":false},)"
                R"("list":["a","b"],"count":4294967295,"small":255})"},
      {Outer{false, "", {}, {""}, 1, 0}, R"({"flag":false,"note":"","inner":{"name":"","on":true},)"
                                         R"("list":[""],"count":1,"small":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoded(c.value), c.want);
}

// Every row reads back what it wrote, so no row pairs one member's reader with
// another's writer.
TEST(RecordTable, DecodesWhatItEncodes) {
  for (const Outer& value : {Outer{}, kFilled, Outer{false, std::nullopt, {"y", true}, {}, 7, 3}}) {
    ordered_json written;
    record::encode(kOuterFields, value, written);
    Outer back{true, "stale", {"stale", false}, {"stale"}, 9, 9};
    Status s = record::decode(json::parse(written.dump()), record::Where{nullptr, ""}, "Outer",
                              kOuterFields, back);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(back, value) << written.dump();
  }
}

// A stored file's text that is no valid JSON: each value read by itself, one
// whose own bytes do not parse left out (an element as null, in its place),
// a container the text cuts off kept with what was whole before the cut.
TEST(SalvagingReader, KeepsWhatCanBeReadAndNotesTheRest) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string text;
    const char* value;
    std::vector<std::string> unread;
  } cases[] = {
      {"CP1251 bytes in a text",
       "{\"a\":1,\"b\":\"C:\\\\\xC8\xE3\xF0\xFB\",\"c\":true}",
       R"({"a":1,"c":true})",
       {"/b"}},
      {"a raw NUL in a text", "{\"a\":\"x\0y\",\"c\":1}"s, R"({"c":1})", {"/a"}},
      {"single backslashes", R"({"p":"C:\Games\GTA","c":1})", R"({"c":1})", {"/p"}},
      {"a token that is no JSON",
       R"({"a":tru,"b":[1,"x",nul]})",
       R"({"b":[1,"x",null]})",
       {"/a", "/b/2"}},
      {"an element that does not parse", "[1,\"\xFF\",3]", "[1,null,3]", {"/1"}},
      {"cut inside the fifth of five records",
       R"({"k":{"a":{"x":1},"b":{"x":2},"c":{"x":3},"d":{"x":4},"e":{"x)",
       R"({"k":{"a":{"x":1},"b":{"x":2},"c":{"x":3},"d":{"x":4}}})",
       {"/k/e"}},
      {"cut inside a text", R"({"a":1,"b":"C:\\RAG)", R"({"a":1})", {"/b"}},
      {"cut inside a list", R"({"a":1,"l":["x","y","z)", R"({"a":1,"l":["x","y"]})", {"/l/2"}},
      {"a missing comma", R"({"a":1 "b":2})", R"({"a":1,"b":2})", {}},
      {"a trailing comma", "{\"a\":1,\n\"l\":[\"x\",],\n}", R"({"a":1,"l":["x"]})", {}},
      {"a comment line", "{\"a\":1,\n  // note\n  \"b\":2}", R"({"a":1,"b":2})", {}},
      {"a key in single quotes, nested",
       "{\"k\":{\n  'a': {\"x\":1},\n  \"b\": 2\n},\n\"c\": 3}",
       R"({"c":3,"k":{"b":2}})",
       {"/k/a"}},
      {"no value", R"({"a":,"b":2})", R"({"b":2})", {"/a"}},
      // A line end ends any text: the next line is read afresh.
      {"a text left open in a list",
       "{\"l\":[\n\"a\",\n\"b,\n\"c\"\n],\n\"n\":1}",
       R"({"l":["a",null,"c"],"n":1})",
       {"/l/1"}},
      {"a quote inside an element",
       "{\"l\":[\n\"a\",\n\"Пост \"А\"\",\n\"c\"\n]}",
       R"({"l":["a",null,"c"]})",
       {"/l/1"}},
      {"a comment over lines with a brace in it",
       "{\"a\":1,\n/* {\n\"b\": \"x\",\n*/\n\"c\":2}",
       R"({"a":1,"c":2})",
       {}},
      {"text after the value", R"({"a":1} x)", R"({"a":1})", {}},
      {"NUL bytes", std::string(64, '\0'), "null", {}},
      {"no JSON at all", "это не JSON", "null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    brenvo::SalvagedJson r = brenvo::parse_salvaging(c.text);
    EXPECT_FALSE(r.whole);
    EXPECT_EQ(r.value.dump(), c.value);
    EXPECT_EQ(r.unread, c.unread);
  }
  brenvo::SalvagedJson after = brenvo::parse_salvaging(R"({"a":1}   x)");
  EXPECT_EQ(after.broken_at, 10u);
  // Valid JSON is read whole, a byte-order mark skipped, and a repeat noted
  // for the record to refuse with or without the mark.
  for (std::string bom : {"", "\xEF\xBB\xBF"}) {
    brenvo::SalvagedJson r = brenvo::parse_salvaging(bom + R"({"a":1,"a":2,"b":{"c":[]}})");
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.duplicates, std::set<std::string>{"/a"});
    EXPECT_TRUE(r.unread.empty());
  }
}

// A record read from a stored file that was not read whole says so, with
// where its text breaks (line and character) and which members it lost.
TEST(SalvagingReader, DamageOfARecord) {
  const auto label = [](const std::string& p) -> std::string { return p == "/note" ? "заметка" : ""; };
  const struct {
    const char* what;
    std::string text;
    bool damaged;
    std::string said;
  } cases[] = {
      {"whole", R"({"flag":true,"note":"x","extra":[1,2]})", false, ""},
      {"a member of the wrong kind", R"({"flag":true,"note":5})", true, "не прочитано: заметка"},
      {"a repeated member", "\xEF\xBB\xBF{\"note\":\"a\",\"note\":\"b\"}", true,
       "не прочитано: заметка"},
      {"bytes that do not parse", "{\"flag\":true,\n  \"note\": \"\xC8\xE3\"}", true,
       "не прочитано: заметка; текст испорчен со строки 2, знака 11"},
      {"an array past the record", R"([true,"n",["i",true],[],1,2,3])", true,
       "не прочитано: лишние значения"},
      {"a number at the top", "5", true, "в нём нет записи настроек"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outer out;
    record::Salvage salvage;
    record::Damage d = record::decode_stored(c.text, "Outer", kOuterFields, out, salvage);
    EXPECT_EQ(d.any(), c.damaged);
    if (c.damaged) {
      EXPECT_EQ(record::damage_text(d, +label), c.said);
    }
  }
}

} // namespace
