#include "x11_keys.h"

#include <X11/keysym.h>

namespace platform::detail {

KeySym vk_keysym(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z')
    return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9')
    return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) // VK_F1..VK_F24
    return XK_F1 + (vk - 0x70);
  switch (vk) {
  case 0x08: return XK_BackSpace;
  case 0x09: return XK_Tab;
  case 0x0D: return XK_Return;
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

} // namespace platform::detail
