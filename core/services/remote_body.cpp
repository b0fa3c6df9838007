#include "core/services/remote_body.h"

#include "base/json_strict.h"

namespace brenvo {

std::optional<nlohmann::json> decode_remote_json(std::string_view body) {
  // nlohmann skips a byte-order mark silently; a JSON text has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    return std::nullopt;
  if (!json_nesting_within(body, kRemoteJsonDepth))
    return std::nullopt;
  auto v = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded())
    return std::nullopt;
  return v;
}

} // namespace brenvo
