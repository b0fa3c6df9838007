#include "base/records.h"

#include <gtest/gtest.h>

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

} // namespace
