#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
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

  std::vector<uint32_t> down(const std::vector<uint32_t>& vks) override {
    char keys[32];
    XQueryKeymap(d_, keys);
    return among(vks, keys);
  }

  // The server's key state is the keyboards' and XTest's together, and a
  // release through XTest takes a key up there while its keyboard still holds
  // it; each keyboard device keeps its own state, XTest's too.
  std::vector<uint32_t> held_on_keyboard(const std::vector<uint32_t>& vks) override {
    char keys[32] = {};
    int n = 0;
    XIDeviceInfo* devices = XIQueryDevice(d_, XIAllDevices, &n);
    const Atom xtest = XInternAtom(d_, "XTEST Device", True);
    for (int i = 0; i < n; ++i) {
      if (devices[i].use != XISlaveKeyboard || is_xtest(devices[i].deviceid, xtest))
        continue;
      detail::X11Trap trap(d_); // unplugged meanwhile
      XDevice* dev = XOpenDevice(d_, static_cast<XID>(devices[i].deviceid));
      XDeviceState* state = dev ? XQueryDeviceState(d_, dev) : nullptr;
      if (state) {
        auto* c = state->data;
        for (int k = 0; k < state->num_classes; ++k) {
          if (c->c_class == KeyClass) {
            const auto* ks = reinterpret_cast<XKeyState*>(c);
            for (int b = 0; b < 32; ++b)
              keys[b] |= ks->keys[b];
          }
          c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
        }
        XFreeDeviceState(state);
      }
      if (dev)
        XCloseDevice(d_, dev);
      (void)trap.failed();
    }
    if (devices)
      XIFreeDeviceInfo(devices);
    return among(vks, keys);
  }

private:
  std::vector<uint32_t> among(const std::vector<uint32_t>& vks, const char keys[32]) {
    detail::take_keymap_changes(d_, xkb_event_);
    std::vector<uint32_t> out;
    for (uint32_t vk : vks)
      if (KeyCode code = detail::vk_keycode(d_, vk); code && ((keys[code / 8] >> (code % 8)) & 1))
        out.push_back(vk);
    return out;
  }

  bool is_xtest(int device, Atom xtest) {
    if (xtest == None)
      return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool is = XIGetProperty(d_, device, xtest, 0, 1, False, XA_INTEGER, &type, &format, &n,
                                  &after, &data) == Success &&
                    data && n == 1 && data[0] != 0;
    if (data)
      XFree(data);
    return is;
  }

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
