// Global hotkeys under Xvfb: key presses come from a second connection with
// XTest, as they would from the keyboard.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "core/handbook/handbook.h"
#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"
#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace platform;

constexpr uint32_t kVkF5 = 0x74, kVkF8 = 0x77, kVkF12 = 0x7B;
constexpr int kSentinel = 99; // pressed last: every earlier press has been read once it shows
// Every wait for what the server sends is bounded by the hang bound alone.
constexpr std::chrono::milliseconds kHang{fake::kHangMs};

// The test's own connections report their errors here instead of ending the
// process; the grabber's go on to the handler it relies on.
std::vector<Display*> g_test_displays;
bool g_test_error = false;
XErrorHandler g_prev = nullptr;
int record_error(Display* d, XErrorEvent* e) {
  if (std::find(g_test_displays.begin(), g_test_displays.end(), d) == g_test_displays.end())
    return g_prev ? g_prev(d, e) : 0;
  g_test_error = true;
  return 0;
}

Display* open_test_display(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (d)
    g_test_displays.push_back(d);
  return d;
}

void close_test_display(Display* d) {
  g_test_displays.erase(std::remove(g_test_displays.begin(), g_test_displays.end(), d),
                        g_test_displays.end());
  XCloseDisplay(d);
}

struct X11HotkeysTest : ::testing::Test {
  fake::XvfbDisplay x;
  Display* keyboard = nullptr;
  std::unique_ptr<HotkeyGrabber> grabber;

  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    grabber = make_x11_hotkey_grabber(x.display());
    ASSERT_TRUE(grabber);
    keyboard = open_test_display(x.display());
    ASSERT_NE(keyboard, nullptr);
    g_prev = XSetErrorHandler(record_error);
  }
  void TearDown() override {
    if (keyboard) {
      XSetErrorHandler(g_prev);
      close_test_display(keyboard);
    }
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down, CurrentTime);
  }
  void tap(std::initializer_list<KeySym> chord) {
    for (KeySym s : chord)
      key(s, true);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
      key(*it, false);
  }
  // Presses the sentinel key and collects ids until it shows.
  std::vector<int> presses() {
    tap({XK_F12});
    XSync(keyboard, False);
    std::vector<int> got;
    auto end = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < end) {
      for (int id : grabber->poll(200)) {
        if (id == kSentinel)
          return got;
        got.push_back(id);
      }
    }
    ADD_FAILURE() << "the sentinel key never arrived";
    return got;
  }
  // Whether another client can grab the combination on every lock variant.
  bool free_for_others(Display* other, KeySym sym, unsigned mods) {
    g_test_error = false;
    KeyCode code = XKeysymToKeycode(other, sym);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(other, code, mods | extra, DefaultRootWindow(other), True, GrabModeAsync,
               GrabModeAsync);
    XSync(other, False);
    return !g_test_error;
  }
};

TEST_F(X11HotkeysTest, FiresWithAndWithoutCapsLockAndNumLock) {
  std::vector<HotkeyReg> regs = {{1, kModControl | kModShift | kModNoRepeat, kVkF5},
                                 {2, kModNoRepeat, kVkF8},
                                 {kSentinel, 0, kVkF12}};
  ASSERT_EQ(grabber->replace(regs), (std::vector<int>{1, 2, kSentinel}));
  struct Case {
    const char* name;
    unsigned locks;
  } cases[] = {{"plain", 0}, {"caps", LockMask}, {"num", Mod2Mask}, {"both", LockMask | Mod2Mask}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XkbLockModifiers(keyboard, XkbUseCoreKbd, LockMask | Mod2Mask, c.locks);
    XSync(keyboard, False);
    tap({XK_Control_L, XK_Shift_L, XK_F5});
    tap({XK_F5}); // without its modifiers: not the hotkey
    tap({XK_F8});
    EXPECT_EQ(presses(), (std::vector<int>{1, 2}));
  }
}

TEST_F(X11HotkeysTest, KeyHeldByAnotherClientStaysInactiveAndTheOthersWork) {
  Display* hostile = open_test_display(x.display());
  ASSERT_NE(hostile, nullptr);
  XGrabKey(hostile, XKeysymToKeycode(hostile, XK_F5), ControlMask, DefaultRootWindow(hostile),
           True, GrabModeAsync, GrabModeAsync);
  XSync(hostile, False);

  auto active = grabber->replace(
      {{1, kModControl, kVkF5}, {2, 0, kVkF8}, {kSentinel, 0, kVkF12}});
  EXPECT_EQ(active, (std::vector<int>{2, kSentinel}));
  tap({XK_Control_L, XK_F5});
  tap({XK_F8});
  EXPECT_EQ(presses(), (std::vector<int>{2}));
  close_test_display(hostile);
}

TEST_F(X11HotkeysTest, HeldKeyFiresOnceOnlyWithNoRepeat) {
  // The server's own autorepeat, made fast; XTest presses of a key already down are dropped.
  XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 20, 10);
  XSync(keyboard, False);

  // Without the flag, a held key repeats: this shows the repeats do come.
  grabber->replace({{2, 0, kVkF8}, {kSentinel, 0, kVkF12}});
  key(XK_F8, true);
  XSync(keyboard, False);
  size_t repeats = 0;
  auto end = std::chrono::steady_clock::now() + kHang;
  while (repeats < 3 && std::chrono::steady_clock::now() < end)
    repeats += grabber->poll(200).size();
  key(XK_F8, false);
  EXPECT_GE(repeats, 3u);
  presses();

  grabber->replace({{2, kModNoRepeat, kVkF8}, {kSentinel, 0, kVkF12}});
  key(XK_F8, true);
  XSync(keyboard, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a hold, some 25 repeats long
  key(XK_F8, false);
  tap({XK_F8}); // pressed again after the release: acts again
  EXPECT_EQ(presses(), (std::vector<int>{2, 2}));
}

// The grabber polled on a thread of its own, as the hotkey thread does, so
// that the grabs a held key's repeats take are ended while the test types.
struct Pump {
  HotkeyGrabber& g;
  std::mutex mu;
  std::vector<int> ids;
  std::atomic<bool> stop{false};
  std::thread t;
  explicit Pump(HotkeyGrabber& grabber) : g(grabber) {
    t = std::thread([this] {
      while (!stop) {
        auto got = g.poll(20);
        std::lock_guard<std::mutex> lock(mu);
        ids.insert(ids.end(), got.begin(), got.end());
      }
    });
  }
  ~Pump() { end(); }
  void end() {
    stop = true;
    g.wake();
    if (t.joinable())
      t.join();
  }
  bool wait_for(size_t n, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (ids.size() >= n)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<int> got() {
    std::lock_guard<std::mutex> lock(mu);
    return ids;
  }
};

// A window of a client of its own with the keyboard focus, as the game's;
// what it gets, "+key" or "-key", up to the release of z, pressed last.
struct FocusWindow {
  Display* d;
  Window w;
  explicit FocusWindow(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    XWindowEvent(d, w, StructureNotifyMask, &ev);
    focus();
  }
  ~FocusWindow() { XCloseDisplay(d); }
  // The player switches to it: the server has it once this returns.
  void focus() {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < end) {
      if (!XPending(d)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease)
        continue;
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      if (sym == XK_z && ev.type == KeyRelease)
        return out;
      if (sym != XK_z)
        out.push_back((ev.type == KeyPress ? "+" : "-") + std::string(XKeysymToString(sym)));
    }
    ADD_FAILURE() << "z never reached the window";
    return out;
  }
};

// Held past any bound, a key acts once, at once, and acts again at its next
// press.
TEST_F(X11HotkeysTest, AHeldKeyActsOnceAtOnceAndAgainAtItsNextPress) {
  XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 20, 10);
  XSync(keyboard, False);
  grabber->replace({{2, kModNoRepeat, kVkF8}, {kSentinel, 0, kVkF12}});
  {
    Pump pump(*grabber);
    key(XK_F8, true);
    XSync(keyboard, False);
    EXPECT_TRUE(pump.wait_for(1, kHang)) << "no press while the key is down";
    // Longer than any bound a press once waited for; some 350 repeats.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    key(XK_F8, false);
    XSync(keyboard, False);
    pump.end();
    EXPECT_EQ(pump.got(), (std::vector<int>{2}));
  }
  tap({XK_F8});
  EXPECT_EQ(presses(), (std::vector<int>{2}));
}

// Whether `got` is `want` with some of its entries left out, in order.
bool in_order_within(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  auto at = want.begin();
  for (const std::string& g : got) {
    at = std::find(at, want.end(), g);
    if (at == want.end())
      return false;
    ++at;
  }
  return true;
}

// While a binding is held (repeating, its grab taken again at each repeat)
// every key typed then reaches the window in front, in order, and none
// counts as a press; the window never sees the binding's press. A grab never
// holds the keyboard back: a key typed in the moment between a repeat and the
// end of its grab came to us instead, and is counted as taken, the only keys
// the window may miss.
TEST_F(X11HotkeysTest, KeysTypedWhileABindingIsHeldReachTheWindowInFront) {
  FocusWindow game(x.display());
  XkbSetAutoRepeatRate(keyboard, XkbUseCoreKbd, 20, 10);
  XSync(keyboard, False);
  Display* typist = open_test_display(x.display());
  ASSERT_NE(typist, nullptr);
  auto type = [&](KeySym s) {
    KeyCode c = XKeysymToKeycode(typist, s);
    XTestFakeKeyEvent(typist, c, True, CurrentTime);
    XTestFakeKeyEvent(typist, c, False, CurrentTime);
    XSync(typist, False);
  };
  grabber->replace({{3, kModNoRepeat, kVkF5},
                    {4, kModControl | kModNoRepeat, kVkF5},
                    {kSentinel, 0, kVkF12}});
  struct Case {
    const char* name;
    std::vector<KeySym> held;
    int id;
    std::vector<std::string> before, after;
  } cases[] = {
      {"F5", {XK_F5}, 3, {}, {"-F5"}},
      {"Ctrl+F5", {XK_Control_L, XK_F5}, 4, {"+Control_L"}, {"-F5", "-Control_L"}},
  };
  size_t typed_presses = 0, taken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t taken_before = grabber->keys_taken();
    Pump pump(*grabber);
    for (KeySym s : c.held)
      key(s, true);
    XSync(keyboard, False);
    EXPECT_TRUE(pump.wait_for(1, kHang)) << "no press while the key is down";
    std::vector<std::string> typed;
    for (int round = 0; round < 20; ++round)
      for (KeySym s : {XK_t, XK_a, XK_v}) {
        type(s);
        typed.push_back("+" + std::string(XKeysymToString(s)));
        typed.push_back("-" + std::string(XKeysymToString(s)));
      }
    for (auto s = c.held.rbegin(); s != c.held.rend(); ++s)
      key(*s, false);
    XSync(keyboard, False);
    type(XK_z);
    std::vector<std::string> want = c.before;
    want.insert(want.end(), typed.begin(), typed.end());
    want.insert(want.end(), c.after.begin(), c.after.end());
    const std::vector<std::string> got = game.received();
    pump.end();
    EXPECT_EQ(pump.got(), (std::vector<int>{c.id}));
    EXPECT_TRUE(in_order_within(got, want)) << ::testing::PrintToString(got);
    // Every press the window missed is one the grabber took.
    const size_t missed_presses =
        std::count_if(want.begin(), want.end(), [](const std::string& k) { return k[0] == '+'; }) -
        std::count_if(got.begin(), got.end(), [](const std::string& k) { return k[0] == '+'; });
    EXPECT_EQ(missed_presses, grabber->keys_taken() - taken_before);
    for (const std::string& k : c.before)
      EXPECT_NE(std::find(got.begin(), got.end(), k), got.end()) << k << " was typed before";
    typed_presses += typed.size() / 2;
    taken += grabber->keys_taken() - taken_before;
  }
  std::printf("keys typed during a held binding: %zu, taken by a grab: %zu\n", typed_presses, taken);
}

// The keys down in a window that got these events ("+w", "-w"), in order.
std::set<std::string> left_down(const std::vector<std::string>& got) {
  std::set<std::string> down;
  for (const std::string& k : got) {
    if (k[0] == '+')
      down.insert(k.substr(1));
    else
      down.erase(k.substr(1));
  }
  return down;
}

// A key let go while a bound key's grab holds the keyboard (the press not yet
// read, as on a busy machine) is let go in the window in front too, whatever
// was held with the binding: no key stays down there, no binding acts but the
// one pressed, and a lock key's state is left as it was.
TEST_F(X11HotkeysTest, AKeyLetGoUnderABindingsGrabIsLetGoInTheWindowInFront) {
  FocusWindow game(x.display());
  ASSERT_EQ(grabber->replace({{3, kModNoRepeat, kVkF5},
                              {4, kModControl | kModNoRepeat, kVkF5},
                              {5, kModShift | kModNoRepeat, 'W'},
                              {6, kModShift | kModNoRepeat, kVkF5},
                              {kSentinel, 0, kVkF12}}),
            (std::vector<int>{3, 4, 5, 6, kSentinel}));
  struct Case {
    const char* name;
    std::vector<KeySym> held;   // down before the bound key, in order
    std::vector<KeySym> let_go; // of those, let go while it is down
    int id;
  } cases[] = {
      {"W under F5", {XK_w}, {XK_w}, 3},
      {"Ctrl under Ctrl+F5", {XK_Control_L}, {XK_Control_L}, 4},
      {"W and Ctrl under Ctrl+F5", {XK_w, XK_Control_L}, {XK_w, XK_Control_L}, 4},
      // W goes down again with Shift held: Shift+W must not act.
      {"W under Shift+F5, Shift+W bound", {XK_w, XK_Shift_L}, {XK_w}, 6},
      {"CapsLock under F5", {XK_Caps_Lock}, {XK_Caps_Lock}, 3},
  };
  auto locked = [&] {
    XkbStateRec state;
    XkbGetState(keyboard, XkbUseCoreKbd, &state);
    return state.locked_mods;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeySym s : c.held)
      key(s, true);
    XSync(keyboard, False);
    const unsigned locks = locked();
    key(XK_F5, true);
    for (KeySym s : c.let_go)
      key(s, false);
    key(XK_F5, false);
    for (auto s = c.held.rbegin(); s != c.held.rend(); ++s)
      if (std::find(c.let_go.begin(), c.let_go.end(), *s) == c.let_go.end())
        key(*s, false);
    XSync(keyboard, False);
    EXPECT_EQ(presses(), (std::vector<int>{c.id}));
    EXPECT_EQ(locked(), locks);
    tap({XK_z});
    XSync(keyboard, False);
    const std::vector<std::string> got = game.received();
    EXPECT_EQ(left_down(got), std::set<std::string>{}) << ::testing::PrintToString(got);
    EXPECT_EQ(std::find(got.begin(), got.end(), "+F5"), got.end());
    if (locks != 0)
      tap({XK_Caps_Lock}); // off again for the next case
  }
}

TEST_F(X11HotkeysTest, EmptyListLeavesNoKeyGrabbed) {
  grabber->replace({{1, kModControl, kVkF5}, {2, kModAlt | kModNoRepeat, kVkF8}});
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(free_for_others(other, XK_F5, ControlMask)); // the check can fail
  EXPECT_TRUE(grabber->replace({}).empty());
  EXPECT_TRUE(free_for_others(other, XK_F5, ControlMask));
  EXPECT_TRUE(free_for_others(other, XK_F8, Mod1Mask));
  close_test_display(other);
}

// Keys we type come through XTest as the player's do. While they are let go,
// typed keys of a binding count for nothing and another client could take
// them; a typed key that reached us under another binding's press counts for
// nothing even when read after they were taken back; the other bindings work
// throughout, and the keys taken back count again.
TEST_F(X11HotkeysTest, KeysLetGoNeverCountUntilTakenBack) {
  constexpr uint32_t kVkT = 'T', kVkV = 'V', kVkControl = 0x11;
  ASSERT_EQ(grabber->replace({{5, kModNoRepeat, kVkT},
                              {6, kModControl | kModNoRepeat, kVkV},
                              {2, kModNoRepeat, kVkF8},
                              {kSentinel, 0, kVkF12}}),
            (std::vector<int>{5, 6, 2, kSentinel}));
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  grabber->let_go({kVkT, kVkControl, kVkV});
  EXPECT_TRUE(free_for_others(other, XK_t, 0));
  EXPECT_TRUE(free_for_others(other, XK_v, ControlMask));
  for (KeySym s : {XK_t, XK_v})
    XUngrabKey(other, XKeysymToKeycode(other, s), AnyModifier, DefaultRootWindow(other));
  XSync(other, False);

  tap({XK_t});
  tap({XK_Control_L, XK_v});
  // F8 held: its grab holds the keyboard, so the typed T comes to us.
  key(XK_F8, true);
  tap({XK_t});
  key(XK_F8, false);
  XSync(keyboard, False);
  grabber->let_go({}); // nothing was read yet
  EXPECT_EQ(presses(), (std::vector<int>{2}));

  tap({XK_t});
  tap({XK_Control_L, XK_v});
  EXPECT_EQ(presses(), (std::vector<int>{5, 6}));
  EXPECT_FALSE(free_for_others(other, XK_t, 0));
  close_test_display(other);
}

// A press read while keys are let go, and then a new set (a capture pause):
// it belonged to the old set and counts for none.
TEST_F(X11HotkeysTest, APressReadEarlyDiesWithItsSet) {
  const std::vector<HotkeyReg> set{{2, kModNoRepeat, kVkF8}, {kSentinel, 0, kVkF12}};
  ASSERT_EQ(grabber->replace(set), (std::vector<int>{2, kSentinel}));
  tap({XK_F8});
  XSync(keyboard, False);
  grabber->let_go({});
  grabber->replace({});
  ASSERT_EQ(grabber->replace(set), (std::vector<int>{2, kSentinel}));
  EXPECT_EQ(presses(), (std::vector<int>{}));
}

// A binding let go for typing, taken by another program meanwhile: tried
// again, reported lost for as long as it stays lost, and working again (and
// no longer reported) once that program lets it go.
TEST_F(X11HotkeysTest, AKeyTakenMeanwhileIsTriedAgainAndReported) {
  constexpr uint32_t kVkT = 'T';
  ASSERT_EQ(grabber->replace({{5, kModNoRepeat, kVkT}, {2, kModNoRepeat, kVkF8},
                              {kSentinel, 0, kVkF12}}),
            (std::vector<int>{5, 2, kSentinel}));
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  grabber->let_go({kVkT});
  ASSERT_TRUE(free_for_others(other, XK_t, 0));
  grabber->let_go({});
  std::vector<int> lost;
  auto end = std::chrono::steady_clock::now() + kHang;
  while (lost.empty() && std::chrono::steady_clock::now() < end) {
    EXPECT_TRUE(grabber->poll(100).empty());
    lost = grabber->lost();
  }
  EXPECT_EQ(lost, (std::vector<int>{5}));
  tap({XK_t});
  tap({XK_F8});
  EXPECT_EQ(presses(), (std::vector<int>{2})) << "the other program has T";
  EXPECT_EQ(grabber->lost(), (std::vector<int>{5})) << "no longer reported while still lost";

  XUngrabKey(other, XKeysymToKeycode(other, XK_t), AnyModifier, DefaultRootWindow(other));
  XSync(other, False);
  std::vector<int> got;
  end = std::chrono::steady_clock::now() + kHang;
  while (got.empty() && std::chrono::steady_clock::now() < end) {
    tap({XK_t});
    got = presses();
  }
  EXPECT_EQ(got, (std::vector<int>{5}));
  EXPECT_TRUE(grabber->lost().empty()) << "still reported once taken back";
  close_test_display(other);
}

// A store registers the same set again while a press is under way (read,
// its key still down): the press counts, once, every time.
TEST_F(X11HotkeysTest, AStoreKeepsEveryPressUnderWay) {
  const std::vector<HotkeyReg> set{{2, kModNoRepeat, kVkF8}, {kSentinel, 0, kVkF12}};
  ASSERT_EQ(grabber->replace(set), (std::vector<int>{2, kSentinel}));
  std::vector<int> got;
  for (int i = 0; i < 10; ++i) {
    key(XK_F8, true);
    XSync(keyboard, False);
    for (int id : grabber->poll(50))
      got.push_back(id);
    grabber->replace(set);
    key(XK_F8, false);
    XSync(keyboard, False);
    grabber->replace(set);
  }
  for (int id : presses())
    got.push_back(id);
  EXPECT_EQ(got, std::vector<int>(10, 2));
}

// After the keymap changes, a letter's binding is on the key that now types
// it, or, where no group has the letter, on its US key; the old key is free.
TEST_F(X11HotkeysTest, BindingsFollowTheKeymap) {
  if (system("command -v setxkbmap > /dev/null") != 0)
    GTEST_SKIP() << "setxkbmap is not installed";
  const KeyCode us_t = XKeysymToKeycode(keyboard, XK_t);
  for (const char* layout : {"dvorak", "ru"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(grabber->replace({{5, kModNoRepeat, 'T'}, {kSentinel, 0, kVkF12}}),
              (std::vector<int>{5, kSentinel}));
    std::string cmd = "setxkbmap -display " + x.display() + " " + layout;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // A connection opened now has the new keymap.
    Display* now = open_test_display(x.display());
    ASSERT_NE(now, nullptr);
    KeyCode t = XKeysymToKeycode(now, XK_t);
    if (t == 0)
      t = us_t;
    // The grabber takes the change when it reads it, as the hotkey thread's
    // wait does: until then a press of the moved key is not yet ours.
    auto held = [&] {
      g_test_error = false;
      XGrabKey(now, t, 0, DefaultRootWindow(now), True, GrabModeAsync, GrabModeAsync);
      XSync(now, False);
      if (!g_test_error)
        XUngrabKey(now, t, 0, DefaultRootWindow(now));
      XSync(now, False);
      return g_test_error;
    };
    auto until = std::chrono::steady_clock::now() + kHang;
    while (!held() && std::chrono::steady_clock::now() < until)
      EXPECT_TRUE(grabber->poll(50).empty());
    const KeyCode old = std::string(layout) == "ru" ? KeyCode(0) : us_t;
    auto tap_code = [&](KeyCode c) {
      XTestFakeKeyEvent(now, c, True, CurrentTime);
      XTestFakeKeyEvent(now, c, False, CurrentTime);
      XSync(now, False);
    };
    tap_code(t);
    std::vector<int> got;
    auto end = std::chrono::steady_clock::now() + kHang;
    while (got.empty() && std::chrono::steady_clock::now() < end)
      got = grabber->poll(100);
    EXPECT_EQ(got, (std::vector<int>{5}));
    if (old != 0 && old != t) {
      tap_code(old);
      XTestFakeKeyEvent(now, XKeysymToKeycode(now, XK_F12), True, CurrentTime);
      XTestFakeKeyEvent(now, XKeysymToKeycode(now, XK_F12), False, CurrentTime);
      XSync(now, False);
      got.clear();
      end = std::chrono::steady_clock::now() + kHang;
      while (std::chrono::steady_clock::now() < end) {
        auto ids = grabber->poll(100);
        got.insert(got.end(), ids.begin(), ids.end());
        if (std::find(got.begin(), got.end(), kSentinel) != got.end())
          break;
      }
      EXPECT_EQ(got, (std::vector<int>{kSentinel})) << "the old key still acts";
    }
    close_test_display(now);
    cmd = "setxkbmap -display " + x.display() + " us";
    ASSERT_EQ(system(cmd.c_str()), 0);
    grabber->replace({});
  }
}

// A keymap change in which bound letters trade keys: every binding ends on
// the key that now types its letter, and holds it.
TEST_F(X11HotkeysTest, BindingsThatTradeKeysEachHoldTheirNewKey) {
  if (system("command -v setxkbmap > /dev/null") != 0)
    GTEST_SKIP() << "setxkbmap is not installed";
  struct Case {
    const char* layout;
    uint32_t first, second; // each on the other's US key after the change
  } cases[] = {{"fr", 'A', 'Q'}, {"de", 'Y', 'Z'}, {"dvorak", 'T', 'K'}};
  auto setxkbmap = [&](const char* layout) {
    std::string cmd = "setxkbmap -display " + x.display() + " " + layout;
    return system(cmd.c_str()) == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_EQ(grabber->replace({{5, kModNoRepeat, c.first},
                                {6, kModNoRepeat, c.second},
                                {kSentinel, 0, kVkF12}}),
              (std::vector<int>{5, 6, kSentinel}));
    ASSERT_TRUE(setxkbmap(c.layout));
    Display* now = open_test_display(x.display());
    ASSERT_NE(now, nullptr);
    const KeyCode first = XKeysymToKeycode(now, XK_a + (c.first - 'A'));
    const KeyCode second = XKeysymToKeycode(now, XK_a + (c.second - 'A'));
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    auto held = [&](KeyCode code) {
      g_test_error = false;
      XGrabKey(now, code, 0, DefaultRootWindow(now), True, GrabModeAsync, GrabModeAsync);
      XSync(now, False);
      if (!g_test_error)
        XUngrabKey(now, code, 0, DefaultRootWindow(now));
      XSync(now, False);
      return g_test_error;
    };
    // Until the grabber has read the change, one of the keys is not yet its.
    auto until = std::chrono::steady_clock::now() + kHang;
    while (!(held(first) && held(second)) && std::chrono::steady_clock::now() < until)
      (void)grabber->poll(50);
    EXPECT_TRUE(held(first));
    EXPECT_TRUE(held(second));
    for (KeyCode code : {first, second, XKeysymToKeycode(now, XK_F12)}) {
      XTestFakeKeyEvent(now, code, True, CurrentTime);
      XTestFakeKeyEvent(now, code, False, CurrentTime);
    }
    XSync(now, False);
    std::vector<int> got;
    until = std::chrono::steady_clock::now() + kHang;
    while (std::find(got.begin(), got.end(), kSentinel) == got.end() &&
           std::chrono::steady_clock::now() < until)
      for (int id : grabber->poll(100))
        got.push_back(id);
    EXPECT_EQ(got, (std::vector<int>{5, 6, kSentinel}));
    close_test_display(now);
    ASSERT_TRUE(setxkbmap("us"));
    grabber->replace({});
  }
}

// The process state of `pid` from /proc: 'T' stopped, 'S' asleep, ...
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A launcher that does not run (stopped by a debugger, by the terminal's
// Ctrl+Z, or killed) holds no key but a bound key while it is down: a key
// typed once the bound key is up reaches the window in front. Stopped by the
// terminal it lets go of its keys altogether, and takes them back when it
// continues; after SIGCONT the binding acts again.
TEST_F(X11HotkeysTest, ALauncherThatDoesNotRunHoldsNoKeyPastTheBoundKeysRelease) {
  FocusWindow game(x.display());
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> window; // what the window in front gets
  } cases[] = {
      // The stopped grab takes F5 and what is typed while it is down.
      {"SIGSTOP", SIGSTOP, {"+c", "-c"}},
      {"SIGTSTP", SIGTSTP, {"+F5", "+b", "-b", "-F5", "+c", "-c"}},
      {"SIGKILL", SIGKILL, {"+F5", "+b", "-b", "-F5", "+c", "-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Subprocess holder({BRENVO_BIN_DIR "/fake-hotkey_holder", "0x74"},
                            {{"DISPLAY", x.display()}});
    ASSERT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("held"));
    ASSERT_EQ(kill(holder.pid(), c.signal), 0);
    auto until = std::chrono::steady_clock::now() + kHang;
    if (c.signal == SIGKILL) {
      EXPECT_TRUE(holder.wait(fake::kHangMs).has_value());
    } else {
      while (process_state(holder.pid()) != 'T' && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(process_state(holder.pid()), 'T');
    }
    EXPECT_EQ(free_for_others(other, XK_F5, 0), c.signal != SIGSTOP);
    XUngrabKey(other, XKeysymToKeycode(other, XK_F5), AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
    key(XK_F5, true);
    tap({XK_b});
    key(XK_F5, false);
    tap({XK_c});
    tap({XK_z});
    XSync(keyboard, False);
    EXPECT_EQ(game.received(), c.window);
    if (c.signal == SIGKILL)
      continue;
    ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
    // Stopped with its grab, it got F5's press, and acts on it once it runs.
    if (c.signal == SIGSTOP) {
      EXPECT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 1"));
    }
    // Taken back once it runs again.
    until = std::chrono::steady_clock::now() + kHang;
    while (free_for_others(other, XK_F5, 0) && std::chrono::steady_clock::now() < until) {
      XUngrabKey(other, XKeysymToKeycode(other, XK_F5), AnyModifier, DefaultRootWindow(other));
      XSync(other, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tap({XK_F5});
    XSync(keyboard, False);
    EXPECT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 1"));
    tap({XK_z});
    XSync(keyboard, False);
    // F5's release too came to the grab when it came before the grab ended.
    const std::vector<std::string> after = game.received();
    EXPECT_TRUE(in_order_within(after, {"-F5"})) << ::testing::PrintToString(after);
    holder.kill_now();
  }
  close_test_display(other);
}

// A key let go while a launcher that does not run holds a bound key's grab
// (stopped with SIGSTOP, or by the terminal while its hotkey thread cannot
// reach the X server, which another client holds) is let go in the window in
// front once the launcher runs again.
TEST_F(X11HotkeysTest, AKeyLetGoWhileAStoppedLauncherHoldsTheGrabIsLetGoOnceItRuns) {
  FocusWindow game(x.display());
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* name;
    int signal;
    bool server_held;
  } cases[] = {{"SIGSTOP", SIGSTOP, false}, {"SIGTSTP, the server held", SIGTSTP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Subprocess holder({BRENVO_BIN_DIR "/fake-hotkey_holder", "0x74"},
                            {{"DISPLAY", x.display()}});
    ASSERT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("held"));
    key(XK_w, true);
    XSync(keyboard, False);
    // While the server is held only its holder's requests are served.
    Display* keys = c.server_held ? other : keyboard;
    if (c.server_held) {
      XGrabServer(other);
      XSync(other, False);
    }
    ASSERT_EQ(kill(holder.pid(), c.signal), 0);
    auto until = std::chrono::steady_clock::now() + kHang;
    while (process_state(holder.pid()) != 'T' && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(process_state(holder.pid()), 'T');
    for (auto [sym, down] : {std::pair{XK_F5, true}, {XK_w, false}, {XK_F5, false}})
      XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down, CurrentTime);
    XSync(keys, False);
    if (c.server_held) {
      XUngrabServer(other);
      XSync(other, False);
    }
    tap({XK_z});
    XSync(keyboard, False);
    std::vector<std::string> got = game.received();
    ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
    EXPECT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 1"));
    tap({XK_z});
    XSync(keyboard, False);
    const std::vector<std::string> after = game.received();
    got.insert(got.end(), after.begin(), after.end());
    EXPECT_EQ(left_down(got), std::set<std::string>{}) << ::testing::PrintToString(got);
    holder.kill_now();
  }
  close_test_display(other);
}

// Whether a signal is pending for the process as a whole.
bool signal_pending(int pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("ShdPnd:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Ctrl+Z and at once fg: a SIGCONT that comes while the stop waits for the
// hotkey thread to let go (here the whole bound: another client holds the X
// server) cancels the stop, and the bindings are taken back.
TEST_F(X11HotkeysTest, ASigcontWhileTheTerminalStopWaitsCancelsTheStop) {
  fake::Subprocess holder({BRENVO_BIN_DIR "/fake-hotkey_holder", "0x74"},
                          {{"DISPLAY", x.display()}});
  ASSERT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("held"));
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  XGrabServer(other);
  XSync(other, False);
  ASSERT_EQ(kill(holder.pid(), SIGTSTP), 0);
  auto until = std::chrono::steady_clock::now() + kHang;
  while (signal_pending(holder.pid(), SIGTSTP) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(signal_pending(holder.pid(), SIGTSTP)) << "the stop's handler never ran";
  ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
  XUngrabServer(other);
  XSync(other, False);
  // Running, it answers F5 once it holds it again; stopped, never.
  std::optional<std::string> line;
  until = std::chrono::steady_clock::now() + kHang;
  while (process_state(holder.pid()) != 'T' && !line && std::chrono::steady_clock::now() < until) {
    tap({XK_F5});
    XSync(keyboard, False);
    line = holder.read_line(100);
  }
  EXPECT_NE(process_state(holder.pid()), 'T') << "stopped after the SIGCONT";
  EXPECT_EQ(line, std::optional<std::string>("press 1"));
  holder.kill_now();
  close_test_display(other);
}

// The keycode of the key with this XKB name ("AC01"), 0 for none.
KeyCode key_at(Display* d, const std::string& name) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb)
    return 0;
  KeyCode found = 0;
  if (XkbGetNames(d, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys)
    for (int k = xkb->min_key_code; k <= xkb->max_key_code && !found; ++k)
      if (name.compare(0, XkbKeyNameLength,
                       std::string(xkb->names->keys[k].name, strnlen(xkb->names->keys[k].name,
                                                                     XkbKeyNameLength))) == 0)
        found = static_cast<KeyCode>(k);
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// Under each layout of the table the settings tab's capture runs against, the
// binding the page stores for a key is the key the core then holds.
TEST_F(X11HotkeysTest, TheBindingOfAKeyPressedIsThatKeyOnEveryLayout) {
  if (system("command -v setxkbmap > /dev/null") != 0)
    GTEST_SKIP() << "setxkbmap is not installed";
  std::string file;
  ASSERT_EQ(brenvo::read_whole_file(std::string(BRENVO_SOURCE_DIR) + "/ui/src/shared/layout-keys.json",
                                    file),
            0);
  const nlohmann::json table = nlohmann::json::parse(file);
  std::string layout;
  Display* now = nullptr;
  for (const auto& row : table.at("rows")) {
    const std::string place = row.at("place"), text = row.at("text");
    SCOPED_TRACE(row.at("layout").get<std::string>() + " " + place);
    if (row.at("layout") != layout) {
      layout = row.at("layout");
      std::string cmd = "setxkbmap -display " + x.display() + " " + layout;
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
      if (now)
        close_test_display(now);
      now = open_test_display(x.display()); // with the new keymap
      ASSERT_NE(now, nullptr);
    }
    const KeyCode code = key_at(now, place);
    ASSERT_NE(code, 0);
    // The table says what this layout types there.
    EXPECT_STREQ(XKeysymToString(XkbKeycodeToKeysym(now, code, 0, 0)),
                 row.at("keysym").get<std::string>().c_str());
    brenvo::HotkeyList parsed;
    brenvo::parse_hotkey(parsed, 1, text);
    ASSERT_EQ(parsed.size(), 1u);
    // The grabber reads the keymap's change before it takes a new set.
    ASSERT_EQ(grabber->replace({{1, parsed[0].modifiers, parsed[0].vk}, {kSentinel, 0, kVkF12}}),
              (std::vector<int>{1, kSentinel}));
    for (KeyCode c : {code, XKeysymToKeycode(now, XK_F12)}) {
      XTestFakeKeyEvent(now, c, True, CurrentTime);
      XTestFakeKeyEvent(now, c, False, CurrentTime);
    }
    XSync(now, False);
    std::vector<int> got;
    auto until = std::chrono::steady_clock::now() + kHang;
    while (std::find(got.begin(), got.end(), kSentinel) == got.end() &&
           std::chrono::steady_clock::now() < until)
      for (int id : grabber->poll(100))
        got.push_back(id);
    EXPECT_EQ(got, (std::vector<int>{1, kSentinel})) << text << " is not on the key pressed";
  }
  if (now)
    close_test_display(now);
  ASSERT_EQ(system(("setxkbmap -display " + x.display() + " us").c_str()), 0);
  grabber->replace({});
}

// Presses of `key` ("+w") among what a window got.
size_t count_of(const std::vector<std::string>& got, const std::string& key) {
  return static_cast<size_t>(std::count(got.begin(), got.end(), key));
}

// A key let go under a binding's grab, and then the focus moves before the
// release is read (the player switched program, or the focus went away and
// came back): the release reaches no window. The window that had the press
// got its focus-out, which is how X programs let keys go; another program
// must not get the key, which might be Enter, and the one that came back
// must not get it pressed again.
TEST_F(X11HotkeysTest, AKeyLetGoUnderAGrabReachesOnlyTheWindowThatGotItsPress) {
  FocusWindow game(x.display()), other(x.display());
  ASSERT_EQ(grabber->replace({{3, kModNoRepeat, kVkF5}, {kSentinel, 0, kVkF12}}),
            (std::vector<int>{3, kSentinel}));
  struct Case {
    const char* label;
    KeySym sym;
    bool back; // the focus comes back to the game before the release is read
  } cases[] = {
      {"W, the focus moved", XK_w, false},
      {"Enter, the focus moved", XK_Return, false},
      {"W, the focus away and back", XK_w, true},
  };
  constexpr int kRounds = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = XKeysymToString(c.sym);
    size_t wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
      game.focus();
      key(c.sym, true);
      EXPECT_EQ(presses(), (std::vector<int>{})); // the press read, as a running launcher does
      key(XK_F5, true);
      key(c.sym, false); // to the grab: F5's press is not read yet
      XSync(keyboard, False);
      other.focus();
      if (c.back)
        game.focus();
      key(XK_F5, false);
      EXPECT_EQ(presses(), (std::vector<int>{3}));
      // What each window got, up to z typed into it.
      std::vector<std::string> in_other, in_game;
      for (FocusWindow* w : {&other, &game}) {
        w->focus();
        tap({XK_z});
        XSync(keyboard, False);
        (w == &other ? in_other : in_game) = w->received();
      }
      const bool bad = count_of(in_other, "+" + name) + count_of(in_other, "-" + name) > 0 ||
                       count_of(in_game, "+" + name) != 1;
      wrong += bad;
      EXPECT_FALSE(bad) << "other: " << ::testing::PrintToString(in_other)
                        << " game: " << ::testing::PrintToString(in_game);
    }
    std::printf("%s: the key replayed where it did not go down in %zu of %d\n", c.label, wrong,
                kRounds);
  }
}

// A key let go under a binding's grab and pressed again before the release is
// read stays down: the player holds it.
TEST_F(X11HotkeysTest, AKeyPressedAgainIsNotLetGoUnderThePlayersFinger) {
  FocusWindow game(x.display());
  ASSERT_EQ(grabber->replace({{3, kModNoRepeat, kVkF5}, {kSentinel, 0, kVkF12}}),
            (std::vector<int>{3, kSentinel}));
  struct Case {
    const char* label;
    bool after_release; // pressed again once F5 is up, so into the game
  } cases[] = {{"pressed again under the grab", false},
               {"pressed again after the bound key", true}};
  constexpr int kRounds = 20;
  const KeyCode w = XKeysymToKeycode(keyboard, XK_w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t let_go = 0;
    for (int round = 0; round < kRounds; ++round) {
      key(XK_w, true);
      EXPECT_EQ(presses(), (std::vector<int>{}));
      key(XK_F5, true);
      key(XK_w, false);
      if (c.after_release)
        key(XK_F5, false);
      key(XK_w, true); // at once, within the same millisecond
      if (!c.after_release)
        key(XK_F5, false);
      EXPECT_EQ(presses(), (std::vector<int>{3}));
      char down[32];
      XQueryKeymap(keyboard, down);
      const bool held = (down[w / 8] >> (w % 8)) & 1;
      let_go += !held;
      EXPECT_TRUE(held) << "W let go while the player holds it";
      key(XK_w, false);
      tap({XK_z});
      XSync(keyboard, False);
      const std::vector<std::string> got = game.received();
      EXPECT_EQ(left_down(got), std::set<std::string>{}) << ::testing::PrintToString(got);
    }
    std::printf("%s: W let go under the finger in %zu of %d\n", c.label, let_go, kRounds);
  }
}

// The launcher stopped with a key let go under a bound key's grab (stopped
// with SIGSTOP, or by the terminal while its hotkey thread cannot reach the
// server, which another client holds), continued later. The player switched
// program meanwhile: the release reaches no window. Or the player pressed the
// key again and holds it: it stays down.
TEST_F(X11HotkeysTest, AReleaseReadAfterAStopReachesOnlyTheWindowThatGotThePress) {
  FocusWindow game(x.display()), other(x.display());
  Display* held = open_test_display(x.display());
  ASSERT_NE(held, nullptr);
  const KeyCode w = XKeysymToKeycode(keyboard, XK_w);
  struct Case {
    const char* label;
    int signal;
    int delay_ms;  // between the stop and SIGCONT, as the player's
    bool switched; // else W pressed again and held
  } cases[] = {
      {"SIGSTOP, switched, 0.1 s", SIGSTOP, 100, true},
      {"SIGTSTP, switched, 0.1 s", SIGTSTP, 100, true},
      {"SIGTSTP, switched, 1 s", SIGTSTP, 1000, true},
      {"SIGTSTP, switched, 5 s", SIGTSTP, 5000, true},
      {"SIGSTOP, W pressed again, 0.1 s", SIGSTOP, 100, false},
      {"SIGTSTP, W pressed again, 1 s", SIGTSTP, 1000, false},
  };
  constexpr int kRounds = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
      game.focus();
      fake::Subprocess holder({BRENVO_BIN_DIR "/fake-hotkey_holder", "0x74", "0x7B"},
                              {{"DISPLAY", x.display()}});
      ASSERT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("held"));
      key(XK_w, true);
      tap({XK_F12});
      XSync(keyboard, False);
      // Read up to F12: W's press too.
      ASSERT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 2"));
      const bool server_held = c.signal == SIGTSTP;
      Display* keys = server_held ? held : keyboard;
      if (server_held) {
        XGrabServer(held);
        XSync(held, False);
      }
      ASSERT_EQ(kill(holder.pid(), c.signal), 0);
      auto until = std::chrono::steady_clock::now() + kHang;
      while (process_state(holder.pid()) != 'T' && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(process_state(holder.pid()), 'T');
      std::vector<std::pair<KeySym, bool>> typed = {{XK_F5, true}, {XK_w, false}};
      if (!c.switched)
        typed.push_back({XK_w, true});
      typed.push_back({XK_F5, false});
      for (auto [sym, down] : typed)
        XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, sym), down, CurrentTime);
      XSync(keys, False);
      if (server_held) {
        XUngrabServer(held);
        XSync(held, False);
      }
      if (c.switched)
        other.focus();
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
      ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
      EXPECT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 1"));
      // Its keys taken back once it runs again (SIGTSTP let them go).
      const KeyCode f12 = XKeysymToKeycode(held, XK_F12);
      until = std::chrono::steady_clock::now() + kHang;
      while (free_for_others(held, XK_F12, 0) && std::chrono::steady_clock::now() < until) {
        XUngrabKey(held, f12, AnyModifier, DefaultRootWindow(held));
        XSync(held, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      XUngrabKey(held, f12, AnyModifier, DefaultRootWindow(held));
      XSync(held, False);
      // Once it answered F12 pressed after, it has read the release.
      tap({XK_F12});
      XSync(keyboard, False);
      EXPECT_EQ(holder.read_line(fake::kHangMs), std::optional<std::string>("press 2"));
      if (c.switched) {
        tap({XK_z});
        XSync(keyboard, False);
        const std::vector<std::string> got = other.received();
        const size_t in_other = count_of(got, "+w") + count_of(got, "-w");
        wrong += in_other > 0;
        EXPECT_EQ(in_other, 0u) << ::testing::PrintToString(got);
      } else {
        char down[32];
        XQueryKeymap(keyboard, down);
        const bool held_down = (down[w / 8] >> (w % 8)) & 1;
        wrong += !held_down;
        EXPECT_TRUE(held_down) << "W let go while the player holds it";
      }
      key(XK_w, false);
      XSync(keyboard, False);
      for (FocusWindow* fw : {&other, &game}) {
        fw->focus();
        tap({XK_z});
        XSync(keyboard, False);
        (void)fw->received();
      }
      holder.kill_now();
    }
    std::printf("%s: %s in %zu of %d\n", c.label,
                c.switched ? "W in the other program" : "W let go under the finger", wrong,
                kRounds);
  }
  close_test_display(held);
}

} // namespace
