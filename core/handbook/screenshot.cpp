#include "core/handbook/handbook.h"

namespace brenvo {

// No capture can be pending before the screenshot flow exists, and the picker
// is never open, so both have nothing to end yet.
void discard_pending_shot() {}
void finish_shot_picker(shell::App&, std::optional<std::string>) {}

} // namespace brenvo
