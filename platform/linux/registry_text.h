// The hive file format of a Wine prefix, in memory: a tree of keys with typed
// values, parsed from and written back to the text form. Private to the
// registry files of this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regtext {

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

// Splits a '\'-separated path into UTF-16 components (empty ones skipped).
std::vector<std::u16string> split_path(std::string_view path);

// None when the text is not a hive; `why` gets the line and cause.
std::optional<Hive> parse(std::string_view text, std::string* why = nullptr);
// Changed keys get the save time as their stamp first, so the hive equals
// what parsing the text would give.
std::string serialize(Hive& hive, uint64_t now_unix);

// The header of a fresh hive file.
Hive empty_hive(bool machine);

} // namespace platform::regtext
