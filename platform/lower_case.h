// Lower-casing by the system's character tables.
#pragma once

#include <string>

namespace platform {

// Every code point of a UTF-8 text lower-cased (invalid sequences replaced),
// so a display name in any script compares as the launcher's own texts do.
// Without the C.UTF-8 tables only A-Z change.
std::string lower_case(const std::string& utf8);

} // namespace platform
