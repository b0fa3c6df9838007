// Strict JSON text reading. nlohmann accepts duplicate keys (the last wins)
// and skips a byte-order mark; the stored records must reject both, so the
// reader records every duplicated member for the record decoders to check.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brenvo {

// Arrays and objects nested deeper than this make a text undecodable: no record
// of ours comes near it, and writing a value back recurses once per level.
inline constexpr int kJsonDepthBound = 128;

struct StrictJson {
  nlohmann::json value;
  // JSON pointers of members that occurred more than once ("/keys/info/key").
  std::set<std::string> duplicates;

  // Whether member `key` of the object at `object_pointer` ("" = root) repeats.
  bool duplicated(const std::string& object_pointer, const std::string& key) const;
};

// One JSON value with only JSON white space (space, tab, LF, CR) around it.
// Fails on invalid UTF-8, a byte-order mark, a syntax error or trailing text.
Result<StrictJson> parse_strict_json(std::string_view text);

// Whether the text's arrays and objects nest at most `bound` deep (strings
// skipped). Checked before parsing: building, copying or printing a deeper
// value recurses once per level and can run out of stack.
bool json_nesting_within(std::string_view text, int bound);

// The value of member `key` of the object that `text` is, read by itself:
// the other members are only skipped, so a number out of range or nesting
// past the bound elsewhere does not hide it. nullopt when the text is no
// object (as far as it can be followed), lacks the member or the member's
// own value cannot be read; of a repeated key, the last counts.
std::optional<nlohmann::json> json_member_alone(std::string_view text, std::string_view key);

// A stored file's text read as far as it goes. Valid JSON (after a
// byte-order mark, which is skipped) is read as parse_strict_json reads it.
// Otherwise each value is read by itself: one whose own bytes do not parse
// (not UTF-8, a raw control character, a bad escape, no JSON token) is left
// out, an element as null so that the others keep their places, and the
// reading goes on past it. Where a hand edit breaks a container (a missing
// or trailing comma, a comment, a key in single quotes or none) the reading
// picks up again at the next line that starts a member at that level; the
// members the spoilt lines name are noted as left out. JSON has no raw line
// break inside a string, so a line end ends any string: one left open, or
// closed by an escaped quote ("D:\Games\"), costs its own value and the
// next line is read afresh. A string followed on its line by anything but a
// comma, a closer, a comment or the next member was cut by a quote inside it
// and is left out, never read cut. What a // or /* */ comment holds is never
// read; a /* never closed ends with its line. A container that the
// text cuts off keeps the members and elements read whole before the cut
// (or is left out when it has none). Nesting past kJsonDepthBound is skipped
// unread. Never fails: a text with nothing to read gives null.
struct SalvagedJson : StrictJson {
  bool whole = true;        // valid JSON as it stands
  size_t broken_at = 0;     // byte offset of the first fault when not whole
  // JSON pointers of the values left out or cut off, in text order.
  std::vector<std::string> unread;
};
SalvagedJson parse_salvaging(std::string_view text);

// JSON pointer escaping of one reference token ('~' -> "~0", '/' -> "~1").
std::string json_pointer_token(const std::string& key);

} // namespace brenvo
