#include "core/services/remote_body.h"

namespace brenvo {

namespace {

// Nesting depth of the text's arrays and objects, strings skipped; stops
// counting once past the bound.
bool nesting_within(std::string_view s, int bound) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > bound)
        return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

} // namespace

std::optional<nlohmann::json> decode_remote_json(std::string_view body) {
  // nlohmann skips a byte-order mark silently; a JSON text has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    return std::nullopt;
  if (!nesting_within(body, kRemoteJsonDepth))
    return std::nullopt;
  auto v = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded())
    return std::nullopt;
  return v;
}

} // namespace brenvo
