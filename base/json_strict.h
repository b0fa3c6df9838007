// Strict JSON text reading. nlohmann accepts duplicate keys (the last wins)
// and skips a byte-order mark; the stored records must reject both, so the
// reader records every duplicated member for the record decoders to check.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// JSON pointer escaping of one reference token ('~' -> "~0", '/' -> "~1").
std::string json_pointer_token(const std::string& key);

} // namespace brenvo
