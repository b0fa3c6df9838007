// Bodies that come from remote peers: JSON decoding with a nesting bound, and
// lossy UTF-8 text.
#pragma once

#include "base/json_strict.h"
#include "base/text.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenvo {

// Values nested deeper than this count as undecodable, as in our stored files:
// writing them back recurses once per level, and a hostile body must not
// exhaust the stack.
inline constexpr int kRemoteJsonDepth = kJsonDepthBound;

// One JSON value (white space around it allowed); none for anything else:
// syntax errors, invalid UTF-8, a byte-order mark, nesting beyond the bound.
// Duplicate members are allowed, the last one wins.
std::optional<nlohmann::json> decode_remote_json(std::string_view body);


} // namespace brenvo
