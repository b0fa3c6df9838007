// The hive text code as it was before keys became ranges of the file's text
// (tests only): what every answer of the faster parser is compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regref {

struct Value {
  std::u16string name; // as first stored
  std::u16string folded;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;              // as first created
  std::u16string folded;            // upper-cased name, the lookup and sort key
  std::optional<std::string> stamp; // the seconds after "]", kept as written
  std::vector<std::string> meta;    // "#time=", "#class=" ... lines, kept as written
  std::vector<Value> values;        // in stored order
  std::vector<Key> children;        // sorted by folded name
  bool touched = false;             // changed since loaded: gets a fresh stamp on save

  Key* child(std::u16string_view folded_name);
  const Key* child(std::u16string_view folded_name) const;
  // The child, created in sorted position when missing.
  Key& child_or_add(std::u16string_view name);
  Value* value(std::u16string_view name);
  const Value* value(std::u16string_view name) const;
  // Replaces the data of an existing value (keeping its spelling and place) or appends one.
  void set(std::u16string_view name, uint32_t type, std::vector<uint8_t> data);
};

struct Hive {
  std::vector<std::string> header; // lines before the first key, trailing blank lines dropped
  Key root;
};

// Upper-casing of each UTF-16 unit, as the registry compares names.
std::u16string fold(std::u16string_view s);

// None when the text is not a hive; `why` gets the line and cause.
std::optional<Hive> parse(std::string_view text, std::string* why = nullptr);
// Changed keys get the save time as their stamp first, so the hive equals
// what parsing the text would give.
std::string serialize(Hive& hive, uint64_t now_unix);

// The header of a fresh hive file.
Hive empty_hive(bool machine);

} // namespace regref
