// Small text helpers shared by the modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvo {

// Removes Unicode White_Space characters at both ends (UTF-8 input).
std::string_view trim_ws(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// The code point that starts at byte i; len gets its byte length (1 and
// U+FFFD for a byte that starts no sequence).
uint32_t utf8_decode_at(std::string_view s, size_t i, size_t& len);

// UTF-8 with each maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace brenvo
