// Hotkeys as passive key grabs on the root window. X matches the modifier
// state exactly, so each combination is grabbed also with CapsLock (Lock) and
// NumLock (Mod2) on; a grab another client holds fails with BadAccess.
//
// A passive grab turns into an active keyboard grab when its key goes down.
// The grabs never freeze the keyboard (GrabModeAsync): a launcher that is
// stopped, hung or gone holds it at most until that key is let go, when the
// server ends the grab by itself, and drops every grab of a connection that
// closes. Running, we end the grab at once when the press is read; a key the
// player types in between (a fraction of a millisecond, longer on a loaded
// machine) came to us and is lost to the window in front, which gets the
// keys typed after in order. A key let go then, or while a stopped launcher
// holds the grab, is let go once we read it in the window that got its press,
// if that window still has the focus and never lost it meanwhile (one that
// lost it got its focus-out, which is how X programs let their keys go), and
// only while the key is still up (see released()): no key stays down there,
// and none goes up under the player's finger. The game never sees a bound
// key's press; its release, as Windows does, reaches it.
//
// SIGTSTP (Ctrl+Z in a terminal) lets go every grab before the process stops,
// and the grabs are taken back once it continues; a SIGCONT before it stopped
// cancels the stop.
//
// Each physical press is one XInput 2 raw key press, which reaches us however
// the keyboard is grabbed; autorepeat makes none. A grabbed press with the
// time of a raw press not yet answered is a press; one without is a repeat.
// So a key held however long acts once, and again at its next press.
//
// Keys we type ourselves come through XTest as the player's do (under Xvfb
// the player's come that way too), so they cannot be told apart on arrival:
// while they are typed, every registration on one of their keys is let go,
// and is taken back only after what the server sent meanwhile was read. A
// grab that cannot be taken (another program took the key meanwhile) is
// tried again, and reported lost for as long as it stays lost past a while.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/hotkeys.h"
#include "x11_errors.h"
#include "x11_keys.h"

namespace platform {

namespace {

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kMatchedMods = Mod1Mask | ControlMask | ShiftMask | Mod4Mask;
// A lost grab is tried this often, and reported once lost this long.
constexpr std::chrono::milliseconds kRetryEvery{500};
constexpr std::chrono::milliseconds kLostBound{3000};
// Raw presses kept per key, unanswered: more than a person presses while
// the keyboard waits for us.
constexpr size_t kRawKept = 32;

using Clock = std::chrono::steady_clock;

// The terminal's stop, shared by the grabbers of the process. The handler
// asks them to let go, waits until each has (within a bound: a hung hotkey
// thread must not keep the process from stopping, and its grabs end with the
// key's release anyway), stops, and once continued tells them to take back.
std::atomic<int> g_stop_fd{-1}; // an eventfd that lives as long as the process
std::atomic<int> g_live{0};     // grabbers
std::atomic<int> g_let_go{0};   // grabbers that let go for this stop
std::atomic<bool> g_stopping{false};
std::atomic<unsigned> g_stop_round{0};
std::atomic<unsigned> g_continued{0}; // SIGCONTs seen
struct sigaction g_prev_cont {};
constexpr int kStopWaitSteps = 200; // of 5 ms

void on_continue(int sig, siginfo_t* info, void* context) {
  ++g_continued;
  if (g_prev_cont.sa_flags & SA_SIGINFO)
    g_prev_cont.sa_sigaction(sig, info, context);
  else if (g_prev_cont.sa_handler != SIG_DFL && g_prev_cont.sa_handler != SIG_IGN)
    g_prev_cont.sa_handler(sig);
}

void on_terminal_stop(int) {
  const int saved = errno;
  const int fd = g_stop_fd.load();
  const unsigned continued = g_continued.load();
  uint64_t one = 1;
  if (fd >= 0 && g_live.load() > 0) {
    g_let_go.store(0);
    ++g_stop_round;
    g_stopping.store(true);
    [[maybe_unused]] ssize_t r = write(fd, &one, sizeof one);
    const timespec step{0, 5'000'000};
    for (int i = 0;
         i < kStopWaitSteps && g_let_go.load() < g_live.load() && g_continued.load() == continued;
         ++i)
      nanosleep(&step, nullptr);
  }
  // A SIGCONT meanwhile (the shell's fg, a kill -CONT) cancels the stop: the
  // kernel would have, had the stop not waited for us.
  if (g_continued.load() == continued)
    raise(SIGSTOP);
  // Continued.
  g_stopping.store(false);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t r = write(fd, &one, sizeof one);
  }
  errno = saved;
}

// Once per process: a stop signal the program was started with ignoring stays
// ignored.
int stop_fd() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
      return;
    g_stop_fd.store(fd);
    struct sigaction old {};
    if (sigaction(SIGTSTP, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      return;
    struct sigaction sa {};
    sa.sa_handler = on_terminal_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    struct sigaction cont {};
    cont.sa_sigaction = on_continue;
    sigemptyset(&cont.sa_mask);
    cont.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(SIGCONT, &cont, &g_prev_cont);
  });
  return g_stop_fd.load();
}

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

enum class GrabState { Held, LetGo, Lost };

struct Grab {
  int id;
  uint32_t vk;
  unsigned mods;
  bool no_repeat;
  KeyCode code = 0; // 0 while the keyboard has no such key
  GrabState state = GrabState::Held;
  Clock::time_point lost_since{}, next_try{};
};

// A press read while the keys let go changed, answered by the next poll if
// its registration still stands.
struct EarlyPress {
  int id;
  KeyCode code;
  unsigned mods;
};

// Where a key's press went: the focus window, and with the focus on the root
// the top-level under the pointer; whether the focus left that window since.
struct PressedIn {
  Window focus = None;
  Window pointer = None;
  bool left = false;
};

class X11HotkeyGrabber : public HotkeyGrabber {
public:
  X11HotkeyGrabber(Display* d, int wake_fd, int xi_opcode)
      : d_(d), wake_fd_(wake_fd), xi_opcode_(xi_opcode),
        xkb_event_(detail::select_keymap_changes(d)), stop_fd_(stop_fd()) {
    // A thread of its own (the hotkey thread) must not run the stop handler,
    // which waits for it; the main thread, which the kernel picks first, does.
    if (syscall(SYS_gettid) != getpid()) {
      sigset_t tstp;
      sigemptyset(&tstp);
      sigaddset(&tstp, SIGTSTP);
      pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    }
    ++g_live;
    int xtest_event, xtest_error, xtest_major, xtest_minor;
    xtest_ = XTestQueryExtension(d_, &xtest_event, &xtest_error, &xtest_major, &xtest_minor);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d_, True, &supported);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XSync(d_, False);
  }
  ~X11HotkeyGrabber() override {
    for (const Grab& g : grabs_)
      if (g.state == GrabState::Held)
        ungrab(g.code, g.mods);
    XSync(d_, False);
    drop_keymap();
    detail::x11_close(d_);
    close(wake_fd_);
    if (g_stopping.load() && let_go_round_ == g_stop_round.load())
      --g_let_go;
    --g_live;
  }

  std::vector<int> replace(const std::vector<HotkeyReg>& list) override {
    // What the server sent under the old set is read under it.
    XSync(d_, False);
    read_events(early_);
    std::vector<Grab> next;
    for (const HotkeyReg& r : list) {
      Grab g{r.id, r.vk, x_modifiers(r.modifiers), (r.modifiers & kModNoRepeat) != 0};
      g.code = detail::vk_keycode(d_, r.vk);
      // RegisterHotKey refuses a combination registered already.
      if (g.code == 0 || std::any_of(next.begin(), next.end(), [&](const Grab& o) {
            return o.code == g.code && o.mods == g.mods;
          }))
        continue;
      next.push_back(g);
    }
    // Only what changed is let go or grabbed: a key kept stays grabbed, so
    // no press of it slips through to the window in front meanwhile.
    for (const Grab& old : grabs_) {
      bool kept = std::any_of(next.begin(), next.end(), [&](const Grab& g) {
        return g.code == old.code && g.mods == old.mods;
      });
      if (!kept && old.state == GrabState::Held)
        ungrab(old.code, old.mods);
    }
    const Clock::time_point now = Clock::now();
    std::vector<int> active;
    for (Grab& g : next) {
      auto old = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& o) {
        return o.code == g.code && o.mods == g.mods;
      });
      if (old != grabs_.end()) {
        g.state = old->state;
        g.lost_since = old->lost_since;
        g.next_try = old->next_try;
      } else if (let_go_codes().count(g.code)) {
        g.state = GrabState::LetGo; // grabbed when it is taken back
      } else if (!grab(g)) {
        lose(g, now);
      }
      if (g.state != GrabState::Lost)
        active.push_back(g.id);
    }
    // A press read early counts only while its registration stands.
    std::erase_if(early_, [&](const EarlyPress& p) {
      return std::none_of(next.begin(), next.end(), [&](const Grab& g) {
        return g.id == p.id && g.code == p.code && g.mods == p.mods;
      });
    });
    grabs_ = std::move(next);
    XSync(d_, False);
    return active;
  }

  void let_go(const std::vector<uint32_t>& vks) override {
    // Every event the server sent before now is in our queue once the round
    // trip is back; they are read under the keys let go so far.
    XSync(d_, False);
    read_events(early_);
    let_go_vks_.assign(vks.begin(), vks.end());
    const std::set<KeyCode> off = let_go_codes();
    const Clock::time_point now = Clock::now();
    for (Grab& g : grabs_) {
      const bool is_off = off.count(g.code) > 0;
      if (is_off && g.state == GrabState::Held) {
        ungrab(g.code, g.mods);
        g.state = GrabState::LetGo;
      } else if (!is_off && g.state == GrabState::LetGo) {
        if (grab(g))
          g.state = GrabState::Held;
        else
          lose(g, now); // taken by another program meanwhile
      }
    }
    XSync(d_, False);
  }

  std::vector<int> poll(int timeout_ms) override {
    std::vector<int> out;
    for (const EarlyPress& p : std::exchange(early_, {}))
      out.push_back(p.id);
    if (!out.empty())
      timeout_ms = 0;
    follow_stop();
    retry_lost();
    if (XPending(d_) == 0) {
      if (auto next = next_retry()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timeout_ms = std::clamp<int>(static_cast<int>(left.count()), 0, timeout_ms);
      }
      // While the process stops the stop's wake stays up for the other
      // grabbers: not waited on by one that has let go.
      pollfd fds[3] = {{ConnectionNumber(d_), POLLIN, 0},
                       {wake_fd_, POLLIN, 0},
                       {stopped_ && g_stopping.load() ? -1 : stop_fd_, POLLIN, 0}};
      ::poll(fds, 3, timeout_ms);
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = read(wake_fd_, &n, sizeof n);
      }
    }
    read_events(out);
    follow_stop();
    retry_lost();
    return out;
  }

  size_t keys_taken() override { return taken_; }

  std::vector<int> lost() override {
    const Clock::time_point now = Clock::now();
    std::vector<int> ids;
    for (const Grab& g : grabs_)
      if (g.state == GrabState::Lost && now - g.lost_since >= kLostBound)
        ids.push_back(g.id);
    return ids;
  }

  void wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wake_fd_, &one, sizeof one);
  }

private:
  template <class Out> void read_events(Out& out) {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ &&
          XGetEventData(d_, &ev.xcookie)) {
        if (ev.xcookie.evtype == XI_RawKeyPress)
          raw_press(*static_cast<XIRawEvent*>(ev.xcookie.data));
        else if (ev.xcookie.evtype == XI_RawKeyRelease)
          raw_release(*static_cast<XIRawEvent*>(ev.xcookie.data));
        XFreeEventData(d_, &ev.xcookie);
      } else if (ev.type == KeyPress) {
        // The grab holds the keyboard's keys for us until it ends: at once,
        // not after the rest of the queue.
        XUngrabKeyboard(d_, CurrentTime);
        XFlush(d_);
        const auto code = static_cast<KeyCode>(ev.xkey.keycode);
        // The press that started a grab came to us, not to the window.
        auto raw = raw_time_.find(code);
        if (raw != raw_time_.end() && raw->second.press == ev.xkey.time)
          front_down_.erase(code);
        if (!from_replay(ev.xany.serial))
          pressed(ev.xkey, out);
      } else if (ev.type == KeyRelease) {
        released(ev.xkey, from_replay(ev.xany.serial));
      } else if (ev.type == FocusOut && lost_focus(ev.xfocus)) {
        for (auto& [code, at] : pressed_in_)
          if (at.focus == ev.xfocus.window)
            at.left = true;
      } else if (ev.type == DestroyNotify) {
        watched_.erase(ev.xdestroywindow.window);
        for (auto& [code, at] : pressed_in_)
          if (at.focus == ev.xdestroywindow.window)
            at.left = true;
      } else if (detail::keymap_change(xkb_event_, ev)) {
        remap();
      }
    }
  }

  // Which keys the window in front has down, from the raw events, which reach
  // us while no grab of ours holds the keyboard (and, the focus on the root,
  // while one does: then the key event that follows with the same time came
  // to us instead).
  void raw_press(const XIRawEvent& raw) {
    const auto code = static_cast<KeyCode>(raw.detail);
    pressed_in_[code] = front_now();
    front_down_.insert(code);
    raw_time_[code] = {raw.time, 0, false};
    if (std::none_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.code == code; }))
      return;
    std::deque<Time>& times = raw_[code];
    times.push_back(raw.time);
    if (times.size() > kRawKept)
      times.pop_front();
  }

  void raw_release(const XIRawEvent& raw) {
    const auto code = static_cast<KeyCode>(raw.detail);
    RawTime& t = raw_time_[code];
    t.release = raw.time;
    t.was_down = front_down_.erase(code) > 0;
  }

  // Whether a grabbed press is a physical press, answered now, or a repeat.
  bool physical(KeyCode code, Time time) {
    auto it = raw_.find(code);
    if (it == raw_.end())
      return false;
    std::deque<Time>& times = it->second;
    auto at = std::find(times.begin(), times.end(), time);
    if (at == times.end())
      return false;
    // Presses before it came to the window in front, or were answered.
    times.erase(times.begin(), at + 1);
    return true;
  }

  void pressed(const XKeyEvent& k, std::vector<int>& out) {
    const bool is_press = physical(static_cast<KeyCode>(k.keycode), k.time);
    pressed_to(k, is_press, [&](const Grab& g) { out.push_back(g.id); });
  }
  void pressed(const XKeyEvent& k, std::vector<EarlyPress>& out) {
    const bool is_press = physical(static_cast<KeyCode>(k.keycode), k.time);
    pressed_to(k, is_press, [&](const Grab& g) { out.push_back({g.id, g.code, g.mods}); });
  }

  // A key let go while a grab of ours held the keyboard, whose press the
  // window in front got: it must see it go up. The server has it up already, so a release of ours
  // would do nothing: the key goes down and up again through XTest, and the window sees a repeat,
  // then the release. A key whose press does more than go down (a lock, a
  // latch, a layout or console switch) would toggle or switch again: the
  // window gets a release sent to it instead (marked synthetic, which some
  // programs ignore).
  void released(const XKeyEvent& k, bool ours) {
    const auto code = static_cast<KeyCode>(k.keycode);
    auto raw = raw_time_.find(code);
    const bool down =
        front_down_.erase(code) > 0 ||
        (raw != raw_time_.end() && raw->second.release == k.time && raw->second.was_down);
    // A release of our own, taken by a grab of ours, is sent again.
    if (!down && !ours)
      return;
    // Only to the window that got the press, and only while the key is up.
    if (!front_still_has(code) || down_now(code))
      return;
    if (!xtest_ || acts_on_press(code)) {
      send_release(k);
      return;
    }
    XUngrabKeyboard(d_, CurrentTime); // whichever grab of ours holds it now
    // A binding on the key itself must not take it.
    std::vector<Grab*> own;
    for (Grab& g : grabs_)
      if (g.code == code && g.state == GrabState::Held) {
        ungrab(g.code, g.mods);
        own.push_back(&g);
      }
    // A press of a bound key that the server takes between our requests
    // would grab these too: they come back to us, known by their serials,
    // and are sent again.
    replays_.push_back(NextRequest(d_));
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    replays_.push_back(NextRequest(d_));
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    const Clock::time_point now = Clock::now();
    for (Grab* g : own)
      if (!grab(*g))
        lose(*g, now);
    // Done once we return: what a caller does next comes after.
    XSync(d_, False);
  }

  // Where a press went: the focus window, or with the focus on the root, where
  // keys follow the pointer, the top-level under the pointer; none with the
  // focus on nothing. The focus window's focus changes come to us from then on.
  PressedIn front_now() {
    const Window root = DefaultRootWindow(d_);
    for (int round = 0; round < 3; ++round) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(d_, &focus, &revert);
      if (focus == None)
        return {};
      if (focus == PointerRoot || focus == root)
        return {focus, under_pointer()};
      if (watched_.count(focus))
        return {focus, None};
      detail::X11Trap trap(d_); // the window may be gone
      // Its end too: a window made later may get its id.
      XSelectInput(d_, focus, FocusChangeMask | StructureNotifyMask);
      if (!trap.failed())
        watched_.insert(focus);
      // Asked again: the focus may have moved before the selection took.
    }
    return {};
  }

  Window under_pointer() {
    Window root = 0, child = None;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask))
      return None;
    return child;
  }

  // A focus-out that took the focus from the window: not one a grab made or
  // ended, nor one that left it inside the window or under the pointer.
  static bool lost_focus(const XFocusChangeEvent& f) {
    return f.type == FocusOut && f.mode != NotifyGrab && f.mode != NotifyUngrab &&
           f.detail != NotifyInferior && f.detail != NotifyPointer;
  }

  // Whether the window that got the key's press has the focus now and never
  // lost it since (a focus-out the server sent before now, read or not).
  bool front_still_has(KeyCode code) {
    auto at = pressed_in_.find(code);
    if (at == pressed_in_.end() || at->second.focus == None || at->second.left)
      return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus != at->second.focus)
      return false;
    if (at->second.pointer != None && under_pointer() != at->second.pointer)
      return false;
    // Queued behind the event read now: it left and came back since.
    struct Look {
      Window w;
      bool left = false;
    } look{focus};
    XEvent ev;
    XCheckIfEvent(
        d_, &ev,
        [](Display*, XEvent* e, XPointer arg) {
          auto* l = reinterpret_cast<Look*>(arg);
          if (e->type == FocusOut && e->xfocus.window == l->w && lost_focus(e->xfocus))
            l->left = true;
          return False;
        },
        reinterpret_cast<XPointer>(&look));
    return !look.left;
  }

  // Whether the key is down now, for the window in front: pressed again.
  bool down_now(KeyCode code) {
    char keys[32];
    XQueryKeymap(d_, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
  }

  // Whether an event the server sent answers a key we put down and up again.
  bool from_replay(unsigned long serial) {
    while (!replays_.empty() && replays_.front() < serial)
      replays_.pop_front();
    return !replays_.empty() && replays_.front() == serial;
  }

  // Whether the key's press, as the keyboard is now, sets off an XKB action
  // other than holding modifiers or a group while it is down.
  bool acts_on_press(KeyCode code) {
    XkbStateRec state;
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success)
      return true;
    if (!keymap_)
      keymap_ = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    const XkbDescPtr xkb = keymap_;
    if (!xkb)
      return true;
    bool acts = false;
    const int groups =
        code >= xkb->min_key_code && code <= xkb->max_key_code ? XkbKeyNumGroups(xkb, code) : 0;
    if (groups > 0 && XkbKeyHasActions(xkb, code)) {
      const int group = state.group % groups;
      const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
      const unsigned mods = state.mods & type->mods.mask;
      int level = 0;
      for (int i = 0; i < type->map_count; ++i)
        if (type->map[i].active && type->map[i].mods.mask == mods) {
          level = type->map[i].level;
          break;
        }
      const XkbAction* action = XkbKeyActionEntry(xkb, code, level, group);
      acts = action && action->type != XkbSA_NoAction && action->type != XkbSA_SetMods &&
             action->type != XkbSA_SetGroup;
    }
    return acts;
  }

  void drop_keymap() {
    if (keymap_)
      XkbFreeKeyboard(keymap_, 0, True);
    keymap_ = nullptr;
  }

  void send_release(const XKeyEvent& k) {
    Window focus;
    int revert;
    XGetInputFocus(d_, &focus, &revert);
    if (focus == None || focus == PointerRoot)
      return;
    XEvent ev{};
    ev.xkey = k;
    ev.xkey.window = focus;
    ev.xkey.subwindow = None;
    detail::X11Trap trap(d_); // the window may be gone
    XSendEvent(d_, InputFocus, True, KeyReleaseMask, &ev);
    (void)trap.failed();
  }
  template <class Fire> void pressed_to(const XKeyEvent& k, bool is_press, Fire fire) {
    const unsigned mods = k.state & kMatchedMods;
    for (const Grab& g : grabs_) {
      // A key let go may still come to us from before it was: it is ours,
      // typed, and no press.
      if (g.code != k.keycode || g.mods != mods || g.state != GrabState::Held)
        continue;
      if (is_press || !g.no_repeat)
        fire(g);
      return;
    }
    // Typed while a grab of ours held the keyboard: the window in front
    // missed it.
    if (is_press || raw_.count(static_cast<KeyCode>(k.keycode)) == 0)
      ++taken_;
  }

  // The keymap changed: every key is looked up again, and a grab whose key
  // moved follows it. Two bindings may trade keys (us to fr: a and q), and
  // one client's grab of a key replaces its own, so every moved grab is let
  // go before any is taken, and each binding on a key that took part is
  // grabbed again (taking a grab of our own again is harmless).
  void remap() {
    drop_keymap();
    const Clock::time_point now = Clock::now();
    std::set<KeyCode> touched;
    std::vector<Grab*> moved;
    for (Grab& g : grabs_) {
      const KeyCode code = detail::vk_keycode(d_, g.vk);
      if (code == g.code)
        continue;
      if (g.state == GrabState::Held)
        ungrab(g.code, g.mods);
      raw_.erase(g.code);
      touched.insert(g.code);
      touched.insert(code);
      g.code = code;
      moved.push_back(&g);
    }
    for (Grab& g : grabs_) {
      const bool was_moved = std::find(moved.begin(), moved.end(), &g) != moved.end();
      if (!was_moved && !(g.state == GrabState::Held && touched.count(g.code)))
        continue;
      if (g.state == GrabState::Held || g.state == GrabState::Lost) {
        if (g.code != 0 && grab(g))
          g.state = GrabState::Held;
        else if (g.state != GrabState::Lost)
          lose(g, now);
      }
    }
    if (!let_go_vks_.empty())
      for (Grab& g : grabs_)
        if (g.state == GrabState::Held && let_go_codes().count(g.code)) {
          ungrab(g.code, g.mods);
          g.state = GrabState::LetGo;
        }
    XFlush(d_);
  }

  // Lets go every grab while the process stops for the terminal, and takes
  // them back once it continues.
  void follow_stop() {
    if (g_stopping.load()) {
      const unsigned round = g_stop_round.load();
      if (!stopped_) {
        for (const Grab& g : grabs_)
          if (g.state == GrabState::Held)
            ungrab(g.code, g.mods);
        XUngrabKeyboard(d_, CurrentTime); // a bound key held now
        XSync(d_, False);
        stopped_ = true;
      }
      if (let_go_round_ != round) {
        let_go_round_ = round;
        ++g_let_go;
      }
      return;
    }
    if (!stopped_)
      return;
    uint64_t n;
    [[maybe_unused]] ssize_t r = read(stop_fd_, &n, sizeof n);
    stopped_ = false;
    const Clock::time_point now = Clock::now();
    for (Grab& g : grabs_)
      if (g.state == GrabState::Held && !grab(g))
        lose(g, now);
    XSync(d_, False);
  }

  void lose(Grab& g, Clock::time_point now) {
    g.state = GrabState::Lost;
    g.lost_since = now;
    g.next_try = now + kRetryEvery;
  }

  std::optional<Clock::time_point> next_retry() const {
    std::optional<Clock::time_point> next;
    for (const Grab& g : grabs_)
      if (g.state == GrabState::Lost && (!next || g.next_try < *next))
        next = g.next_try;
    return next;
  }

  void retry_lost() {
    const Clock::time_point now = Clock::now();
    for (Grab& g : grabs_) {
      if (g.state != GrabState::Lost || now < g.next_try)
        continue;
      if (g.code == 0)
        g.code = detail::vk_keycode(d_, g.vk);
      if (g.code != 0 && !let_go_codes().count(g.code) && grab(g)) {
        g.state = GrabState::Held;
        continue;
      }
      g.next_try = now + kRetryEvery;
    }
  }

  std::set<KeyCode> let_go_codes() {
    std::set<KeyCode> codes;
    for (uint32_t vk : let_go_vks_)
      if (KeyCode code = detail::vk_keycode(d_, vk))
        codes.insert(code);
    return codes;
  }

  // All of it or none: a half-working binding is worse than none.
  // While stopped, a grab is only noted, and taken when the process continues.
  bool grab(const Grab& g) {
    if (g.code == 0)
      return false;
    if (stopped_)
      return true;
    detail::X11Trap trap(d_);
    for (unsigned extra : kLockVariants)
      XGrabKey(d_, g.code, g.mods | extra, DefaultRootWindow(d_), True, GrabModeAsync,
               GrabModeAsync);
    if (!trap.failed())
      return true;
    ungrab(g.code, g.mods);
    return false;
  }

  void ungrab(KeyCode code, unsigned mods) {
    if (code == 0 || stopped_)
      return;
    for (unsigned extra : kLockVariants)
      XUngrabKey(d_, code, mods | extra, DefaultRootWindow(d_));
  }

  Display* d_;
  int wake_fd_;
  int xi_opcode_;
  int xkb_event_;
  std::vector<Grab> grabs_;
  std::vector<uint32_t> let_go_vks_;
  std::map<KeyCode, std::deque<Time>> raw_;
  struct RawTime {
    Time press = 0, release = 0;
    bool was_down = false; // in front, before that release
  };
  std::map<KeyCode, RawTime> raw_time_;
  std::set<KeyCode> front_down_;      // keys the window in front has down
  std::map<KeyCode, PressedIn> pressed_in_; // where each key's last press went
  std::set<Window> watched_;                // windows whose focus-outs we get
  std::deque<unsigned long> replays_; // serials of our XTest presses and releases
  bool xtest_ = false;
  XkbDescPtr keymap_ = nullptr; // its actions, as of the last keymap change read
  std::vector<EarlyPress> early_;
  int stop_fd_;
  bool stopped_ = false;
  unsigned let_go_round_ = 0;
  size_t taken_ = 0;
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
  // Only 2.1 and later deliver raw events whatever is grabbed; the server
  // answers the version it has when that is below the one asked for, and an
  // older one is as good as none.
  int xi_opcode, event, error, major = 2, minor = 2;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error) ||
      XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    detail::x11_close(d);
    close(fd);
    return nullptr;
  }
  return std::make_unique<X11HotkeyGrabber>(d, fd, xi_opcode);
}

} // namespace platform
