// The page side of the shell, injected into every page before its scripts.
#pragma once

#include <string>

namespace shell {

// The global bridge object (__BRENVO_IPC__) without a transport; each backend
// appends its own transport and calls __brenvoBridge(makeTransport).
const std::string& bridge_core_js();

// The attribute that marks the title bar as the window's drag region; a child
// marked with the value "false" is excluded.
inline constexpr const char* kDragRegionAttribute = "data-brenvo-drag";

}  // namespace shell
