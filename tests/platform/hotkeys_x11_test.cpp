// Global hotkeys under Xvfb: key presses come from a second connection with
// XTest, as they would from the keyboard.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fakes/gtk_control.h"
#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace platform;

constexpr uint32_t kVkF5 = 0x74, kVkF8 = 0x77, kVkF12 = 0x7B;
constexpr int kSentinel = 99; // pressed last: every earlier press has been read once it shows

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
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

// While a combination's key is down its grab holds the whole keyboard, so
// keys typed for the press would come back to us, and with a modifier down
// they would go out modified: the press counts once all of it is up.
TEST_F(X11HotkeysTest, HeldCombinationCountsOnceItIsLetGo) {
  grabber->replace({{1, kModControl | kModNoRepeat, kVkF8}, {kSentinel, 0, kVkF12}});
  Display* other = open_test_display(x.display());
  ASSERT_NE(other, nullptr);
  auto keyboard_free = [&] {
    int rc = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                           CurrentTime);
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return rc == GrabSuccess;
  };
  ASSERT_TRUE(keyboard_free());
  key(XK_Control_L, true);
  key(XK_F8, true);
  XSync(keyboard, False);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(grabber->poll(100).empty());
  EXPECT_FALSE(keyboard_free());
  key(XK_F8, false);
  XSync(keyboard, False);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(grabber->poll(100).empty()) << "Control is still down";
  EXPECT_TRUE(keyboard_free()); // so Control's release reaches the window in front
  key(XK_Control_L, false);
  XSync(keyboard, False);
  std::vector<int> got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < end)
    got = grabber->poll(200);
  EXPECT_EQ(got, (std::vector<int>{1}));
  EXPECT_TRUE(keyboard_free());
  close_test_display(other);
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

} // namespace
