// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace brenvo {

// Removes Unicode White_Space characters at both ends (UTF-8 input).
std::string_view trim_ws(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

} // namespace brenvo
