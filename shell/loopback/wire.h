// Pieces of the loopback wire format shared by the host and brenvo-ctl:
// strict Base64 for raw-bytes payloads and compact JSON text that never throws.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace shell::wire {

// Raw-bytes payloads travel as base's strict Base64: both ends are ours, so
// nothing laxer is ever needed.
using brenvo::base64_decode;
using brenvo::base64_encode;

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
template <class Json> std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether text is one JSON value that dump() would print byte for byte as it
// stands, judged in one pass without parsing: no space outside strings, no
// escape dump would write otherwise, integers only, nothing after the value.
// Text that says no is parsed and printed again instead; what says yes is
// trusted to be JSON, as the host's answers are.
inline bool printed_as_dump(std::string_view text) {
  if (!brenvo::valid_utf8(text))
    return false;
  int depth = 0;
  bool in_string = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (in_string) {
      // Most of a log's answer: plain text up to the next quote, escape or control.
      i = brenvo::json_escape_at(text, i);
      if (i == n)
        return false;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c < 0x20) {
        return false;
      } else if (c == '\\') {
        if (++i == text.size())
          return false;
        const char e = text[i];
        if (e == 'u') {
          // dump writes \u only for the controls without a short escape, in lower case.
          if (i + 4 >= text.size() || text.substr(i + 1, 2) != "00")
            return false;
          const char hi = text[i + 3], lo = text[i + 4];
          const bool lower_hex = (lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f');
          if ((hi != '0' && hi != '1') || !lower_hex)
            return false;
          const int code = (hi - '0') * 16 + (lo <= '9' ? lo - '0' : lo - 'a' + 10);
          if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r')
            return false;
          i += 4;
        } else if (std::string_view("\"\\bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      if (in_string)
        continue;
    } else if (c == '"') {
      in_string = true;
      continue;
    } else if (c == '{' || c == '[') {
      ++depth;
      continue;
    } else if (c == '}' || c == ']') {
      if (--depth < 0)
        return false;
    } else if (c == ',' || c == ':') {
      if (depth == 0)
        return false;
      continue;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // An integer dump gives back: no "-0", no fraction or exponent, within 64 bits.
      const size_t from = i;
      if (c == '-')
        ++i;
      size_t digits = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
      if (digits == 0 || digits > 18 || text.substr(from, 2) == "-0" ||
          (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')))
        return false;
      --i;
    } else {
      const std::string_view rest = text.substr(i);
      size_t len = 0;
      for (std::string_view word : {"true", "false", "null"})
        if (rest.starts_with(word))
          len = word.size();
      if (len == 0)
        return false;
      i += len - 1;
    }
    // A value has just ended; at the top it must be the whole text.
    if (depth == 0 && i + 1 != text.size())
      return false;
  }
  return !text.empty() && depth == 0 && !in_string;
}

} // namespace shell::wire
