#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/input.h"
#include "x11_errors.h"
#include "x11_keys.h"

namespace platform {

namespace {

class X11KeySender : public KeySender {
public:
  explicit X11KeySender(Display* d) : d_(d), xkb_event_(detail::select_keymap_changes(d)) {}
  ~X11KeySender() override { detail::x11_close(d_); }

  size_t send(const std::vector<KeyInput>& keys) override {
    // A keymap changed since the last send (setxkbmap, a new keyboard) moves
    // the keys: typed at their old places they would be other letters.
    detail::take_keymap_changes(d_, xkb_event_);
    std::vector<KeyCode> codes;
    for (const KeyInput& k : keys) {
      KeyCode code = detail::vk_keycode(d_, k.vk);
      if (code == 0)
        return 0;
      codes.push_back(code);
    }
    for (size_t i = 0; i < keys.size(); ++i)
      XTestFakeKeyEvent(d_, codes[i], keys[i].up ? False : True, CurrentTime);
    // Delivered before we answer, as SendInput has queued them when it returns.
    XSync(d_, False);
    return keys.size();
  }

private:
  Display* d_;
  int xkb_event_;
};

} // namespace

std::unique_ptr<KeySender> make_x11_key_sender(const std::string& display_name) {
  if (display_name.empty())
    return nullptr;
  Display* d = detail::x11_open(display_name.c_str());
  if (!d)
    return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    detail::x11_close(d);
    return nullptr;
  }
  return std::make_unique<X11KeySender>(d);
}

} // namespace platform
