// Hotkeys as passive key grabs on the root window. X matches the modifier
// state exactly, so each combination is grabbed also with CapsLock (Lock) and
// NumLock (Mod2) on; a grab another client holds fails with BadAccess, which
// leaves that combination inactive.
//
// A passive grab turns into an active keyboard grab while the key is down,
// and keys typed for the press would come back to us instead of going to the
// window in front. So a press that fires once per hold (MOD_NOREPEAT) is
// answered only once its combination is up: the key (its release, ending the
// grab, comes to us) and then its modifiers (their releases go to the window
// in front, which saw them pressed), or after kReleaseBound, when the grab is
// ended regardless.
//
// Keys we type ourselves come through XTest as the player's do (under Xvfb
// the player's come that way too), so they cannot be told apart on arrival:
// while they are typed, every registration on one of their keys is let go,
// on the server and in the matching here, and is taken back only after what
// the server sent meanwhile was read.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <utility>

#include "platform/hotkeys.h"
#include "x11_errors.h"
#include "x11_keys.h"

namespace platform {

namespace {

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kMatchedMods = Mod1Mask | ControlMask | ShiftMask | Mod4Mask;
constexpr std::chrono::milliseconds kReleaseBound{3000};
// Modifiers come up without an event of ours: their state is looked at this often.
constexpr int kReleasePollMs = 10;

using Clock = std::chrono::steady_clock;

unsigned x_modifiers(uint32_t mods) {
  unsigned m = 0;
  if (mods & kModAlt)
    m |= Mod1Mask;
  if (mods & kModControl)
    m |= ControlMask;
  if (mods & kModShift)
    m |= ShiftMask;
  if (mods & kModWin)
    m |= Mod4Mask;
  return m;
}

struct Grab {
  int id;
  KeyCode code;
  unsigned mods;
  bool no_repeat;
  bool grabbed = true; // false while its key is let go
};

class X11HotkeyGrabber : public HotkeyGrabber {
public:
  X11HotkeyGrabber(Display* d, int wake_fd) : d_(d), wake_fd_(wake_fd) {
    // Held keys then repeat as presses without releases in between, so a
    // release really is the key coming up.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d_, True, &supported);
  }
  ~X11HotkeyGrabber() override {
    ungrab_all();
    detail::x11_close(d_);
    close(wake_fd_);
  }

  std::vector<int> replace(const std::vector<HotkeyReg>& list) override {
    ungrab_all();
    held_.clear();
    // Presses read early belong to the old set: they count for none either.
    early_.clear();
    if (waiting_) {
      // A press under way when the set changes (a capture pause) counts for none.
      XUngrabKeyboard(d_, CurrentTime);
      waiting_ = false;
      due_.clear();
      due_grabs_.clear();
    }
    std::vector<int> active;
    for (const HotkeyReg& r : list) {
      KeySym sym = detail::vk_keysym(r.vk);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d_, sym);
      unsigned mods = x_modifiers(r.modifiers);
      if (code == 0 || taken(code, mods))
        continue;
      Grab g{r.id, code, mods, (r.modifiers & kModNoRepeat) != 0};
      // A key let go is grabbed when it is taken back.
      g.grabbed = !let_go_.count(code);
      if (g.grabbed && !grab(g))
        continue;
      grabs_.push_back(g);
      active.push_back(r.id);
    }
    XFlush(d_);
    return active;
  }

  void let_go(const std::vector<uint32_t>& vks) override {
    std::set<KeyCode> codes;
    for (uint32_t vk : vks)
      if (KeySym sym = detail::vk_keysym(vk); sym != NoSymbol)
        if (KeyCode code = XKeysymToKeycode(d_, sym))
          codes.insert(code);
    // Every event the server sent before now is in our queue once the round
    // trip is back; they are read under the keys let go so far.
    XSync(d_, False);
    read_events(early_);
    let_go_ = std::move(codes);
    for (auto it = grabs_.begin(); it != grabs_.end();) {
      const bool off = let_go_.count(it->code) > 0;
      if (off && it->grabbed) {
        ungrab(it->code, it->mods);
        it->grabbed = false;
      } else if (!off && !it->grabbed) {
        if (!grab(*it)) {
          it = grabs_.erase(it); // taken by another program meanwhile
          continue;
        }
        it->grabbed = true;
      }
      ++it;
    }
    XSync(d_, False);
  }

  std::vector<int> poll(int timeout_ms) override {
    std::vector<int> out = std::exchange(early_, {});
    if (!out.empty())
      timeout_ms = 0;
    if (XPending(d_) == 0) {
      if (waiting_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        timeout_ms = std::clamp<int>(static_cast<int>(left.count()), 0,
                                     std::min(timeout_ms, kReleasePollMs));
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, timeout_ms);
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake_fd_, &n, sizeof n);
      }
    }
    read_events(out);
    if (waiting_ && (combinations_up() || Clock::now() >= deadline_)) {
      XUngrabKeyboard(d_, CurrentTime);
      XFlush(d_);
      waiting_ = false;
      out.insert(out.end(), due_.begin(), due_.end());
      due_.clear();
      due_grabs_.clear();
    }
    return out;
  }

  void wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wake_fd_, &one, sizeof one);
  }

private:
  void read_events(std::vector<int>& out) {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == KeyPress)
        pressed(ev.xkey, out);
      else if (ev.type == KeyRelease)
        held_.erase(ev.xkey.keycode);
    }
  }

  void pressed(const XKeyEvent& k, std::vector<int>& out) {
    bool repeat = !held_.insert(k.keycode).second;
    unsigned mods = k.state & kMatchedMods;
    for (const Grab& g : grabs_) {
      // A key let go may still come to us while another press holds the
      // keyboard: it is ours, typed, and no press.
      if (g.code != k.keycode || g.mods != mods || !g.grabbed)
        continue;
      if (repeat && g.no_repeat) {
        // A key held past the bound grabs the keyboard again with each repeat.
        if (!waiting_)
          XUngrabKeyboard(d_, CurrentTime);
        return;
      }
      if (g.no_repeat && !waiting_) {
        waiting_ = true;
        deadline_ = Clock::now() + kReleaseBound;
      }
      // A key that repeats fires at each press, in order with those waiting.
      if (waiting_) {
        due_.push_back(g.id);
        if (g.no_repeat)
          due_grabs_.push_back(g);
      } else {
        out.push_back(g.id);
      }
      return;
    }
  }

  // Whether every pressed combination is up: its key and its modifiers.
  bool combinations_up() {
    char keys[32];
    XQueryKeymap(d_, keys);
    XkbStateRec st;
    unsigned down_mods = XkbGetState(d_, XkbUseCoreKbd, &st) == Success
                             ? (st.base_mods | st.latched_mods) & kMatchedMods
                             : 0;
    for (const Grab& g : due_grabs_) {
      if (keys[g.code / 8] & (1 << (g.code % 8)))
        return false;
      if (down_mods & g.mods)
        return false;
    }
    return true;
  }

  // All of it or none: a half-working binding is worse than none.
  bool grab(const Grab& g) {
    detail::X11Trap trap(d_);
    for (unsigned extra : kLockVariants)
      XGrabKey(d_, g.code, g.mods | extra, DefaultRootWindow(d_), True, GrabModeAsync,
               GrabModeAsync);
    if (!trap.failed())
      return true;
    ungrab(g.code, g.mods);
    return false;
  }

  // RegisterHotKey refuses a combination registered already.
  bool taken(KeyCode code, unsigned mods) const {
    for (const Grab& g : grabs_)
      if (g.code == code && g.mods == mods)
        return true;
    return false;
  }

  void ungrab(KeyCode code, unsigned mods) {
    for (unsigned extra : kLockVariants)
      XUngrabKey(d_, code, mods | extra, DefaultRootWindow(d_));
  }

  void ungrab_all() {
    for (const Grab& g : grabs_)
      if (g.grabbed)
        ungrab(g.code, g.mods);
    grabs_.clear();
    XSync(d_, False);
  }

  Display* d_;
  int wake_fd_;
  std::vector<Grab> grabs_;
  std::set<unsigned> held_;
  std::set<KeyCode> let_go_;
  // Presses read while the keys let go changed, answered by the next poll.
  std::vector<int> early_;
  // Presses waiting for their combination to come up, and until when.
  bool waiting_ = false;
  Clock::time_point deadline_;
  std::vector<int> due_;
  std::vector<Grab> due_grabs_;
};

} // namespace

std::unique_ptr<HotkeyGrabber> make_x11_hotkey_grabber(const std::string& display_name) {
  if (display_name.empty())
    return nullptr;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0)
    return nullptr;
  Display* d = detail::x11_open(display_name.c_str());
  if (!d) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<X11HotkeyGrabber>(d, fd);
}

} // namespace platform
