#include "core/handbook/handbook.h"

namespace brenvo {

// Until capture exists no shot can be pending and the picker never opens, so
// the hotkey and both endings have nothing to act on yet.
void screenshot_hotkey_action(shell::App&) {}
bool has_pending_shot() { return false; }
void discard_pending_shot() {}
void finish_shot_picker(shell::App&, std::optional<std::string>) {}

} // namespace brenvo
