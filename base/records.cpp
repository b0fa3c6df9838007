/*
 * Checks parsed JSON values against the kind a record field expects, and words what went wrong for
 * the user. The field decoders write `out` only on success; otherwise they return an error that
 * ends with the value's JSON pointer, which Where builds up as the reading goes down into members
 * and elements. For a stored file, decode_stored first parses as much as can be read, then runs
 * the caller's decoder over it, and gathers the losses of both steps in one Damage. damage_text
 * and kept_aside_text turn that into a message.
 */
#include "base/records.h"

#include <algorithm>

#include "base/text.h"

namespace brenvo::record {

namespace {

// The root has an empty pointer, so its messages get no " at ..." ending.
std::string located(std::string message, const Where& at) {
  if (!at.pointer.empty())
    message += " at " + at.pointer;
  return message;
}

// Accepts integer literals in [0, max]. nlohmann keeps 1.0 and 1e2 as
// floating point, so checking the stored kind refuses them.
Status unsigned_int(const json& v, const Where& at, uint64_t max, const char* expected,
                    uint64_t& out) {
  // This kind is tested first because nlohmann's is_number_integer is true for unsigned numbers
  // too, and values above INT64_MAX would not survive the int64_t read below. With max 255, 255 is
  // stored and 256 is refused.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max)
      return err(
          located("invalid value: integer `" + std::to_string(n) + "`, expected " + expected, at));
    out = n;
    return {};
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast: -1 cast to uint64_t is 2^64 - 1, which would pass as a
    // u64.
    if (n < 0 || static_cast<uint64_t>(n) > max)
      return err(
          located("invalid value: integer `" + std::to_string(n) + "`, expected " + expected, at));
    out = static_cast<uint64_t>(n);
    return {};
  }
  return invalid_type(v, expected, at);
}

} // namespace

// The escaping keeps a key's own slash apart from the separators: member "a/b" of the root becomes
// "/a~1b". The duplicates and the salvage list are passed on, so nested values report to the same
// place.
Where Where::member(const std::string& key) const {
  return Where{dups, pointer + "/" + json_pointer_token(key), salvage};
}

Where Where::element(size_t index) const {
  return Where{dups, pointer + "/" + std::to_string(index), salvage};
}

std::string describe(const json& v) {
  switch (v.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
    return "integer `" + v.dump() + "`";
  case json::value_t::number_float:
    return "floating point `" + v.dump() + "`";
  case json::value_t::string:
    // dump throws on invalid UTF-8 by default; replacing the bad bytes lets the error text be
    // built for such a string as well.
    return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
  case json::value_t::array:
    return "sequence";
  case json::value_t::object:
    return "map";
  default:
    return "value";
  }
}

Error invalid_type(const json& v, const std::string& expected, const Where& at) {
  return err(located("invalid type: " + describe(v) + ", expected " + expected, at));
}

Error duplicate_field(const char* name, const Where& at) {
  return err(located(std::string("duplicate field `") + name + "`", at));
}

Error missing_field(const char* name, const Where& at) {
  return err(located(std::string("missing field `") + name + "`", at));
}

Error too_long(size_t got, const char* record_name, size_t members, const Where& at) {
  return err(located("invalid length " + std::to_string(got) + ", expected struct " + record_name +
                         " with " + std::to_string(members) + " elements",
                     at));
}

std::pair<size_t, size_t> text_place(std::string_view text, size_t offset) {
  size_t line = 1, column = 1, i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    i = 3; // an editor shows no character for the mark
  for (; i < offset && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line; // LF, CRLF and a CR alone each end a line
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column; // characters, not bytes
    }
  }
  return {line, column};
}

// Takes the unread list out of parsed but leaves its value and duplicates for the decoder. The
// text must be the one that was parsed, as broken_at is a byte offset into it.
Damage damage_of(SalvagedJson& parsed, std::string_view text) {
  Damage d;
  d.members = std::move(parsed.unread);
  if (!parsed.whole)
    d.broken_at = text_place(text, parsed.broken_at);
  return d;
}

Damage decode_stored(std::string_view text,
                     Status (*decode_all_of)(const json&, const Where&, void*), void* out,
                     Salvage& salvage) {
  SalvagedJson parsed = parse_salvaging(text);
  Damage d = damage_of(parsed, text);
  // The caller's salvage may already hold losses from before; with 2 there and 1 added by this
  // decoding, just the third goes into this Damage.
  const size_t lost_before = salvage.lost.size();
  // Where points at the local parsed and at salvage, so the decoder must not keep it past the
  // call.
  if (!decode_all_of(parsed.value, Where{&parsed, "", &salvage}, out)) {
    d.whole = "в нём нет записи настроек";
    return d;
  }
  d.members.insert(d.members.end(), salvage.lost.begin() + static_cast<std::ptrdiff_t>(lost_before),
                   salvage.lost.end());
  return d;
}

std::string damage_text(const Damage& d, std::string (*label)(const std::string& pointer)) {
  if (d.whole)
    return *d.whole;
  // Several pointers may share one label, and an element left out by the parser can be listed
  // again by texts, which finds null there; each label is shown once. An empty label keeps its
  // pointer out of the message.
  std::vector<std::string> labels;
  for (const std::string& pointer : d.members) {
    std::string l = label(pointer);
    if (!l.empty() && std::find(labels.begin(), labels.end(), l) == labels.end())
      labels.push_back(std::move(l));
  }
  std::string out;
  if (!labels.empty()) {
    out = "не прочитано: ";
    for (size_t i = 0; i < labels.size(); ++i)
      out += (i ? ", " : "") + labels[i];
  }
  if (d.broken_at)
    out += (out.empty() ? "" : "; ") + std::string("текст испорчен со строки ") +
           std::to_string(d.broken_at->first) + ", знака " + std::to_string(d.broken_at->second);
  // Reached when no label was given and the text itself was whole, so the message is never empty.
  if (out.empty())
    out = "не прочитано: лишние значения";
  return out;
}

std::string kept_aside_text(const std::string& title, const Damage& d,
                            std::string (*label)(const std::string& pointer),
                            const std::string& kept) {
  return title + (d.whole ? " не прочитан (" : " прочитан не полностью (") + damage_text(d, label) +
         "). Исходный файл перенесён в " + utf8_lossy(kept);
}

Error over_bound(size_t got, const std::string& expected, const Where& at) {
  return err(located("invalid length " + std::to_string(got) + ", expected " + expected, at));
}

Status boolean(const json& v, const Where& at, bool& out) {
  if (!v.is_boolean())
    return invalid_type(v, "a boolean", at);
  out = v.get<bool>();
  return {};
}

Status text(const json& v, const Where& at, std::string& out) {
  if (!v.is_string())
    return invalid_type(v, "a string", at);
  out = v.get<std::string>();
  return {};
}

// Null clears out and counts as success; a value of another wrong kind is an error and leaves out
// as it was.
Status optional_text(const json& v, const Where& at, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string())
    return invalid_type(v, "a string", at);
  out = v.get<std::string>();
  return {};
}

// With salvage, ["a", 1, "b"] at /x gives {"a", "b"} and notes "/x/1" as lost, so later entries
// move up. Without it the first bad entry fails the whole list. A value that is no array fails
// either way.
Status texts(const json& v, const Where& at, std::vector<std::string>& out) {
  if (!v.is_array())
    return invalid_type(v, "a sequence", at);
  // Filled apart from out, so that a failure halfway does not leave a partial list there.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    std::string item;
    if (Status s = text(v[i], at.element(i), item); !s) {
      if (!at.salvage)
        return s;
      at.salvage->lost.push_back(at.element(i).pointer); // the other entries stay
      continue;
    }
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

Status u8(const json& v, const Where& at, uint8_t& out) {
  uint64_t n = 0;
  if (Status s = unsigned_int(v, at, UINT8_MAX, "u8", n); !s)
    return s;
  // The bound was checked above, so the narrowing loses nothing.
  out = static_cast<uint8_t>(n);
  return {};
}

Status u32(const json& v, const Where& at, uint32_t& out) {
  uint64_t n = 0;
  if (Status s = unsigned_int(v, at, UINT32_MAX, "u32", n); !s)
    return s;
  out = static_cast<uint32_t>(n);
  return {};
}

Status u64(const json& v, const Where& at, uint64_t& out) {
  return unsigned_int(v, at, UINT64_MAX, "u64", out);
}

} // namespace brenvo::record
