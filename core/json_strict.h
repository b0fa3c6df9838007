// Strict JSON text reading. nlohmann accepts duplicate keys (the last wins)
// and skips a byte-order mark; the stored records must reject both, so the
// reader records every duplicated member for the record decoders to check.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace brenvo {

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

// Whole-file read; fails when the file is missing or unreadable.
Result<std::string> read_file_text(const std::string& host_path);

// Writes the whole text to a temporary file beside path, fsyncs it and renames
// it over path. The error is the system's text. The file keeps the mode of
// the one it replaces (0644 when new) unless mode is given.
Status write_file_atomic(const std::string& host_path, std::string_view text,
                         std::optional<unsigned> mode = std::nullopt);

bool valid_utf8(std::string_view text);

// JSON pointer escaping of one reference token ('~' -> "~0", '/' -> "~1").
std::string json_pointer_token(const std::string& key);

} // namespace brenvo
