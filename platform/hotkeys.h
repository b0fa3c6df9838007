// System-wide hotkeys, shaped after RegisterHotKey / WM_HOTKEY: registrations
// stay in the Windows codes (modifier flags, virtual-key codes). On Linux the
// keys are grabbed on the X11 root window of a connection of the grabber's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// RegisterHotKey's modifier flags.
constexpr uint32_t kModAlt = 0x0001;
constexpr uint32_t kModControl = 0x0002;
constexpr uint32_t kModShift = 0x0004;
constexpr uint32_t kModWin = 0x0008;
constexpr uint32_t kModNoRepeat = 0x4000;

struct HotkeyReg {
  int id = 0;
  uint32_t modifiers = 0;
  uint32_t vk = 0;
};

// Used from one thread (the hotkey thread); only wake() may come from others.
class HotkeyGrabber {
public:
  virtual ~HotkeyGrabber() = default;
  // Makes these the registrations: what did not change stays registered
  // throughout, so none of its presses is lost. A key the keyboard lacks stays
  // inactive as a refused RegisterHotKey does; a combination another program
  // holds is tried again (see lost()). The ids registered now are answered.
  virtual std::vector<int> replace(const std::vector<HotkeyReg>& list) = 0;
  // Waits up to timeout_ms for presses; the ids pressed, in order, each
  // physical press once however long it is held. Returns early, perhaps with
  // none, after wake().
  virtual std::vector<int> poll(int timeout_ms) = 0;
  // Lets go every registration on one of these keys, whatever its modifiers,
  // until the next call: keys we type ourselves then reach the window in
  // front and never count as a press. Empty: every registration is taken
  // back (one another program took meanwhile is tried again). Returns once the
  // server has done it; what it sent before is read under the keys let go
  // until then, so keys typed and synced before the call never count.
  virtual void let_go(const std::vector<uint32_t>& vks) = 0;
  // The ids whose combination another program has held for a while, so that
  // they do not work, as they are now: they are still tried again, and leave
  // the list once taken back or registered otherwise.
  virtual std::vector<int> lost() { return {}; }
  // Key presses that came to us while a press of ours held the keyboard
  // (between its press and the end of its grab), so that the window in front
  // never got them; counted since the grabber was made.
  virtual size_t keys_taken() { return 0; }
  virtual void wake() = 0;
};

// Null when the display cannot be reached or lacks XInput 2.1.
std::unique_ptr<HotkeyGrabber> make_x11_hotkey_grabber(const std::string& display_name);

} // namespace platform
