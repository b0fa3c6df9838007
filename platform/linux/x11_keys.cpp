/*
 * Finds the key for a Windows virtual-key code and keeps Xlib's copy of the keymap current. A code
 * becomes a keysym that is looked up in that copy; a letter or digit not found there is sought by
 * the XKB name of its physical key. A connection calls select_keymap_changes first and hands the
 * event type it returns to keymap_change or take_keymap_changes, so that later lookups see the new
 * layout.
 */
#include "x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace platform::detail {

KeySym vk_keysym(uint32_t vk) {
  // Letters give the lowercase keysym, the one a key carries without Shift.
  if (vk >= 'A' && vk <= 'Z')
    return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9')
    return XK_0 + (vk - '0');
  // The function keysyms are consecutive: 0x74 is 4 past the first, so it gives XK_F5.
  if (vk >= 0x70 && vk <= 0x87) // VK_F1..VK_F24
    return XK_F1 + (vk - 0x70);
  switch (vk) {
  case 0x08: return XK_BackSpace;
  case 0x09: return XK_Tab;
  case 0x0D: return XK_Return;
  // The code that names no side shares the left key.
  case 0x10: case 0xA0: return XK_Shift_L;
  case 0xA1: return XK_Shift_R;
  case 0x11: case 0xA2: return XK_Control_L;
  case 0xA3: return XK_Control_R;
  case 0x12: case 0xA4: return XK_Alt_L;
  case 0xA5: return XK_Alt_R;
  case 0x5B: return XK_Super_L;
  case 0x5C: return XK_Super_R;
  case 0x1B: return XK_Escape;
  case 0x20: return XK_space;
  case 0x21: return XK_Prior;
  case 0x22: return XK_Next;
  case 0x23: return XK_End;
  case 0x24: return XK_Home;
  case 0x25: return XK_Left;
  case 0x26: return XK_Up;
  case 0x27: return XK_Right;
  case 0x28: return XK_Down;
  case 0x2C: return XK_Print;
  case 0x2D: return XK_Insert;
  case 0x2E: return XK_Delete;
  default: return NoSymbol;
  }
}

namespace {

// The XKB name of a letter's or digit's key on the US layout ("AD05" for T).
bool us_key_name(uint32_t vk, char name[5]) {
  static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const char kRowNames[] = {'D', 'C', 'B'};
  auto put = [&](char row, int n) {
    name[0] = 'A';
    name[1] = row;
    name[2] = static_cast<char>('0' + n / 10);
    name[3] = static_cast<char>('0' + n % 10);
    name[4] = '\0';
  };
  if (vk >= '0' && vk <= '9') {
    // The digit row starts at 1, so '1' is "AE01" and '0', its tenth key, is "AE10".
    put('E', vk == '0' ? 10 : static_cast<int>(vk - '0'));
    return true;
  }
  if (vk < 'A' || vk > 'Z')
    return false;
  // The range check above also keeps a zero character from strchr, which would match the end of
  // the string. M is at index 6 of the last row, giving "AB07".
  for (int r = 0; r < 3; ++r)
    if (const char* at = std::strchr(kRows[r], static_cast<char>(vk - 'A' + 'a'))) {
      put(kRowNames[r], static_cast<int>(at - kRows[r]) + 1);
      return true;
    }
  return false;
}

// Asks the server for the map and key names anew; 0 when either fails or no key has the name.
KeyCode keycode_named(Display* d, const char* name) {
  // Not XkbGetKeyboard: the server refuses the request it makes for names alone.
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb)
    return 0;
  if (XkbGetNames(d, XkbKeyNamesMask, xkb) != Success) {
    XkbFreeKeyboard(xkb, 0, True);
    return 0;
  }
  KeyCode found = 0;
  if (xkb->names && xkb->names->keys)
    for (int k = xkb->min_key_code; k <= xkb->max_key_code && !found; ++k)
      if (std::strncmp(xkb->names->keys[k].name, name, XkbKeyNameLength) == 0)
        found = static_cast<KeyCode>(k);
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

} // namespace

KeyCode vk_keycode(Display* d, uint32_t vk) {
  KeySym sym = vk_keysym(vk);
  if (sym == NoSymbol)
    return 0;
  // 0 means no key of the keymap carries the keysym.
  if (KeyCode code = XKeysymToKeycode(d, sym))
    return code;
  char name[5];
  // Keys other than letters and digits have no name here and end as 0.
  return us_key_name(vk, name) ? keycode_named(d, name) : 0;
}

int select_keymap_changes(Display* d) {
  int opcode, event_base, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor))
    return -1;
  const unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  // The first mask picks the bits to change and the second gives their values, so both events go
  // on and other selections stay.
  XkbSelectEvents(d, XkbUseCoreKbd, mask, mask);
  return event_base;
}

bool keymap_change(int xkb_event, XEvent& ev) {
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    // A pointer mapping concerns mouse buttons, not keys.
    return ev.xmapping.request != MappingPointer;
  }
  if (xkb_event < 0 || ev.type != xkb_event)
    return false;
  // Xlib has marked its copy stale on reading these.
  auto& xkb = reinterpret_cast<XkbAnyEvent&>(ev);
  // All XKB events share one event type and differ in xkb_type.
  return xkb.xkb_type == XkbNewKeyboardNotify || xkb.xkb_type == XkbMapNotify;
}

bool take_keymap_changes(Display* d, int xkb_event) {
  // Brings in what the server has already sent; False keeps those events in the queue for the
  // loop.
  XSync(d, False);
  bool changed = false;
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    // The call must run for every event, even once changed is true, because it also refreshes
    // Xlib's copy.
    changed |= keymap_change(xkb_event, ev);
  }
  return changed;
}

} // namespace platform::detail
