// Windows virtual-key codes as X11 keysyms, for the grabber and the key sender.
#pragma once

#include <X11/X.h>

#include <cstdint>

namespace platform::detail {

// NoSymbol for a code without a key here.
KeySym vk_keysym(uint32_t vk);

} // namespace platform::detail
