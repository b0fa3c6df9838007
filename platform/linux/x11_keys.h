// Windows virtual-key codes as X11 keysyms and keycodes, for the grabber and
// the key sender.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace platform::detail {

// NoSymbol for a code without a key here.
KeySym vk_keysym(uint32_t vk);

// The key a virtual-key code stands for on this keyboard now, 0 for none. A
// letter or digit that no group of the keymap carries (a Cyrillic layout
// alone) is its key on the US layout, as Windows keeps those codes on their
// physical keys under every non-Latin layout.
KeyCode vk_keycode(Display* d, uint32_t vk);

// Xlib looks keycodes up in a copy of the keymap that only the change events
// read on that connection refresh, and the server sends a client using XKB
// none unless it asks. Asks for them; the XKB event type, -1 without XKB.
int select_keymap_changes(Display* d);
// Takes one event in when it is a keymap change; true when it was one.
bool keymap_change(int xkb_event, XEvent& ev);
// Reads every event waiting on a connection that wants none but the keymap's
// changes, up to what the server sent before now; true when it changed.
bool take_keymap_changes(Display* d, int xkb_event);

} // namespace platform::detail
