// Stored records as one table each: a member's key, how it is read and how
// it is written, shared by the settings and the handbook preferences.
// nlohmann's own get<T>() converts too freely (numbers between kinds, null to
// empty), so each kind is checked on the way in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/result.h"

namespace brenvo::record {

using nlohmann::json;
using nlohmann::ordered_json;

// What a reading of a stored file had to give up: members it could not read
// (their defaults stand) and members past a bound, cut to it (texts at a
// character boundary, lists to their entries). JSON pointers of the members.
struct Salvage {
  std::vector<std::string> lost;
  std::vector<std::string> clipped;
  bool empty() const { return lost.empty() && clipped.empty(); }
};

// Where a value sits, for messages and for the duplicate lookup: the JSON
// pointer of the value inside the parsed text ("" = root). With a salvage,
// the value comes from a stored file: what cannot be read or is past a bound
// is noted there instead of refusing the whole record.
struct Where {
  const StrictJson* dups;
  std::string pointer;
  Salvage* salvage = nullptr;

  Where member(const std::string& key) const;
  Where element(size_t index) const;
};

// How a value looks in a message: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const json& v);

Error invalid_type(const json& v, const std::string& expected, const Where& at);

Status boolean(const json& v, const Where& at, bool& out);
Status text(const json& v, const Where& at, std::string& out);
Status optional_text(const json& v, const Where& at, std::optional<std::string>& out);
Status texts(const json& v, const Where& at, std::vector<std::string>& out);
// Integer literals only: fractions and exponents are refused, as are negatives.
Status u8(const json& v, const Where& at, uint8_t& out);
Status u32(const json& v, const Where& at, uint32_t& out);
Status u64(const json& v, const Where& at, uint64_t& out);

template <class T> struct Field {
  const char* name;
  Status (*decode)(const json& v, const Where& at, T& out);
  void (*encode)(const T& in, ordered_json& out);
};

template <class T, class V> T owner_of(V T::*);

// A field decoder from a member pointer and a value decoder:
// member<&Settings::gtaPath, optional_text>.
template <auto Member, auto Decode>
Status member(const json& v, const Where& at, decltype(owner_of(Member))& out) {
  return Decode(v, at, out.*Member);
}

// A member is written as nlohmann writes its type (records through their
// to_json); an absent optional as null.
template <class V> void put(ordered_json& out, const V& v) { out = v; }
template <class V> void put(ordered_json& out, const std::optional<V>& v) {
  if (v)
    put(out, *v);
  else
    out = nullptr;
}

template <auto Member> void write_member(const decltype(owner_of(Member))& in, ordered_json& out) {
  put(out, in.*Member);
}

// One row of a record's table: field<&Settings::gtaPath, optional_text>("gtaPath").
template <auto Member, auto Decode>
constexpr Field<decltype(owner_of(Member))> field(const char* name) {
  return {name, member<Member, Decode>, write_member<Member>};
}

// The record as an object, members in the table's order.
template <class T, size_t N>
void encode(const std::array<Field<T>, N>& fields, const T& in, ordered_json& out) {
  out = ordered_json::object();
  for (const Field<T>& f : fields)
    f.encode(in, out[f.name]);
}

Error duplicate_field(const char* name, const Where& at);
Error missing_field(const char* name, const Where& at);
Error too_long(size_t got, const char* record_name, size_t members, const Where& at);
// "invalid length N, expected <expected>", located: a value past a bound.
Error over_bound(size_t got, const std::string& expected, const Where& at);

// Decodes a record given as an object (members by exact key; unknown keys
// skipped; repeated known keys refused; missing ones keep `out`'s value) or
// as an array of member values in declared order, possibly short.
template <class T, size_t N>
Status decode(const json& v, const Where& at, const char* record_name,
              const std::array<Field<T>, N>& fields, T& out) {
  // Salvaging, a member that cannot be read keeps its default alone.
  auto one = [&](const Field<T>& f, const json& value, const Where& where) -> Status {
    Status s = f.decode(value, where, out);
    if (!s && at.salvage) {
      at.salvage->lost.push_back(where.pointer);
      return {};
    }
    return s;
  };
  if (v.is_object()) {
    for (const Field<T>& f : fields) {
      if (at.dups && at.dups->duplicated(at.pointer, f.name)) {
        if (!at.salvage)
          return duplicate_field(f.name, at);
        at.salvage->lost.push_back(at.member(f.name).pointer);
        continue;
      }
      auto it = v.find(f.name);
      if (it == v.end())
        continue;
      if (Status s = one(f, *it, at.member(f.name)); !s)
        return s;
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > N && !at.salvage)
      return too_long(v.size(), record_name, N, at);
    if (v.size() > N)
      at.salvage->lost.push_back(at.element(N).pointer); // the values past the record
    for (size_t i = 0; i < std::min(v.size(), N); ++i)
      if (Status s = one(fields[i], v[i], at.element(i)); !s)
        return s;
    return {};
  }
  return invalid_type(v, std::string("struct ") + record_name, at);
}

// decode for records whose every member is required: an object must name
// each one, an array must hold exactly one value per member.
template <class T, size_t N>
Status decode_all(const json& v, const Where& at, const char* record_name,
                  const std::array<Field<T>, N>& fields, T& out) {
  if (v.is_object()) {
    for (const Field<T>& f : fields)
      if (!v.contains(f.name))
        return missing_field(f.name, at);
  } else if (v.is_array() && v.size() != N) {
    return too_long(v.size(), record_name, N, at);
  }
  return decode(v, at, record_name, fields, out);
}

// What a reading of a stored file could not read: the file is then not the
// record's whole truth, and is kept aside before a store replaces it.
struct Damage {
  // Why nothing of it could be read, in Russian: no regular file, past the
  // read bound, a top that is no record.
  std::optional<std::string> whole;
  // JSON pointers of the members and elements left out or read in part.
  std::vector<std::string> members;
  // Where the text stops being JSON: 1-based line and character.
  std::optional<std::pair<size_t, size_t>> broken_at;
  bool any() const { return whole || !members.empty() || broken_at; }
};

// The 1-based line and character of a byte offset as an editor shows them:
// LF, CRLF and a lone CR end a line; a leading byte-order mark is no character.
std::pair<size_t, size_t> text_place(std::string_view text, size_t offset);

// The damage a salvaging reading of text found (its unread values, taken,
// and where it breaks), before any record is decoded from it.
Damage damage_of(SalvagedJson& parsed, std::string_view text);

// A record from a stored file's text, as far as it can be read (parse_salvaging,
// then decode with a salvage): what could not be read keeps its default and
// goes into the damage, with the salvage's lost members. A top that is no
// object and no array gives the default record, damaged whole.
Damage decode_stored(std::string_view text, Status (*decode_all_of)(const json&, const Where&, void*),
                     void* out, Salvage& salvage);

template <class T, size_t N>
Damage decode_stored(std::string_view text, const char* record_name,
                     const std::array<Field<T>, N>& fields, T& out, Salvage& salvage) {
  struct Of {
    const char* name;
    const std::array<Field<T>, N>* fields;
    T* out;
  } of{record_name, &fields, &out};
  return decode_stored(
      text,
      [](const json& v, const Where& at, void* p) -> Status {
        Of& o = *static_cast<Of*>(p);
        T fresh{};
        Status s = decode(v, at, o.name, *o.fields, fresh);
        *o.out = s ? std::move(fresh) : T{};
        return s;
      },
      &of, salvage);
}

// The player's words for a damage: "не прочитано: A, B; текст испорчен со
// строки 3, знака 14", or the whole file's reason. `label` names a member
// from its pointer ("" for one the record does not know).
std::string damage_text(const Damage& d, std::string (*label)(const std::string& pointer));

// The player's words for a file kept aside before a store replaced it:
// "<title> прочитан не полностью (<damage_text>). Исходный файл перенесён в <kept>".
std::string kept_aside_text(const std::string& title, const Damage& d,
                            std::string (*label)(const std::string& pointer),
                            const std::string& kept);

// A sequence of records, each read by one: the first refusal is the answer.
template <class T>
Status list(const json& v, const Where& at, Status (*one)(const json&, const Where&, T&),
            std::vector<T>& out) {
  if (!v.is_array())
    return invalid_type(v, "a sequence", at);
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    if (Status s = one(v[i], at.element(i), items[i]); !s)
      return s;
  out = std::move(items);
  return {};
}

// list() as a command argument's decoder: the records, or the refusal's cause.
template <class T, Status (*One)(const json&, const Where&, T&)>
Result<std::vector<T>> list_argument(const json& v, const Where& at) {
  std::vector<T> out;
  if (Status s = list(v, at, One, out); !s)
    return err(s.error());
  return out;
}

} // namespace brenvo::record
