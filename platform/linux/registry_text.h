// The hive file format of a Wine prefix, in memory: a tree of keys with typed
// values, parsed from and written back to the text form. Private to the
// registry files of this folder.
//
// A parsed hive keeps the file's text: plain ASCII names are ranges of it and
// values stay as written (checked when parsed, decoded when read), so loading
// a hive costs few allocations whatever its size.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regtext {

// A name as the registry compares it: UTF-16 units upper-cased. ASCII text is
// folded as it is compared, so it needs no copy.
class Folded {
public:
  static Folded ascii(std::string_view s) { return Folded(s.data(), nullptr, s.size()); }
  static Folded units(std::u16string_view f) { return Folded(nullptr, f.data(), f.size()); }
  size_t size() const { return size_; }
  // The i-th folded unit.
  char16_t operator[](size_t i) const {
    if (!ascii_)
      return units_[i];
    char c = ascii_[i];
    return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : static_cast<unsigned char>(c));
  }
  // <0, 0, >0 as the folded units compare.
  friend int compare(const Folded& a, const Folded& b);

private:
  Folded(const char* a, const char16_t* u, size_t n) : ascii_(a), units_(u), size_(n) {}
  const char* ascii_;
  const char16_t* units_;
  size_t size_;
};

// The folded form of a UTF-8 name given by a caller: ASCII is used as it is,
// anything else converted (invalid UTF-8 as U+FFFD) and folded.
class FoldedText {
public:
  explicit FoldedText(std::string_view utf8);
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;
  const Folded& folded() const { return folded_; }

private:
  std::u16string buffer_;
  Folded folded_ = Folded::ascii({});
};

// A key or value name: a range of the hive's text when it is plain ASCII
// there (no escape), else its decoded units with their folded form.
class Name {
public:
  Name() = default;
  static Name plain(std::string_view ascii);
  static Name decoded(std::u16string_view units);
  std::u16string units() const;
  size_t size() const { return wide_ ? wide_->units.size() : plain_.size(); }
  bool empty() const { return size() == 0; }
  Folded folded() const {
    return wide_ ? Folded::units(wide_->folded) : Folded::ascii(plain_);
  }

private:
  struct Wide {
    std::u16string units, folded;
  };
  std::string_view plain_;
  std::shared_ptr<const Wide> wide_;
};

struct Value {
  Name name; // as first stored
  uint32_t type = 0;
  std::string_view raw;                      // the text after "=" as read, already checked
  std::optional<std::vector<uint8_t>> given; // data set in this process

  std::vector<uint8_t> data() const;
  // The text of a value read in quotes with no escape and only ASCII: its
  // units as they stand in the file, without the terminating NUL.
  std::optional<std::string_view> plain_text() const;
};

// A '#' line of a key, as read or as written by this process.
struct Line {
  std::string_view read;
  std::string written;
  std::string_view text() const { return written.empty() ? read : std::string_view(written); }
};

struct Key {
  Name name;                        // as first created
  std::optional<std::string> stamp; // the seconds after "]", kept as written
  std::vector<Line> meta;           // "#time=", "#class=" ... lines, kept as written
  std::vector<Value> values;        // in stored order
  std::vector<Key> children;        // sorted by folded name
  bool touched = false;             // changed since loaded: gets a fresh stamp on save

  Key* child(const Folded& folded_name);
  const Key* child(const Folded& folded_name) const;
  Key* child(std::u16string_view folded_name) { return child(Folded::units(folded_name)); }
  const Key* child(std::u16string_view folded_name) const {
    return child(Folded::units(folded_name));
  }
  // The child, created in sorted position when missing (a parse builds its
  // tree apart, so a hive in any order costs no more than a sorted one).
  Key& child_or_add(Name name);
  Key& child_or_add(std::u16string_view name) { return child_or_add(Name::decoded(name)); }
  Value* value(const Folded& folded_name);
  const Value* value(const Folded& folded_name) const;
  Value* value(std::u16string_view name);
  const Value* value(std::u16string_view name) const;
  // Replaces the data of an existing value (keeping its spelling and place) or appends one.
  void set(std::u16string_view name, uint32_t type, std::vector<uint8_t> data);
};

// What the names and values of a parsed hive point into: the file's text and
// the hex lists joined from continued lines.
struct Source {
  std::string text;
  std::deque<std::string> joined;
};

struct Hive {
  std::shared_ptr<const Source> source;
  // Lines before the first key, byte for byte (a CR or a backslash at the end
  // kept), trailing blank lines dropped.
  std::vector<std::string> header;
  Key root;
};

// Upper-casing of each UTF-16 unit, as the registry compares names.
std::u16string fold(std::u16string_view s);

// Calls f with each non-empty part of path between separators.
template <class C, class F>
void each_part(std::basic_string_view<C> path, std::basic_string_view<C> separator, F f) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::basic_string_view<C>::npos)
      end = path.size();
    if (end > start)
      f(path.substr(start, end - start));
    start = end + separator.size();
  }
}

// Splits a '\'-separated path into UTF-16 components (empty ones skipped).
std::vector<std::u16string> split_path(std::string_view path);

// None when the text is not a hive; `why` gets the line and cause.
std::optional<Hive> parse(std::string text, std::string* why = nullptr);
// Changed keys get the save time as their stamp first, so the hive equals
// what parsing the text would give.
std::string serialize(Hive& hive, uint64_t now_unix);

// The header of a fresh hive file.
Hive empty_hive(bool machine);

} // namespace platform::regtext
