// The key sender under Xvfb, typing into a focused window of a second client
// that logs what it receives.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"
#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace platform;

constexpr uint32_t kVkControl = 0x11, kVkReturn = 0x0D, kVkF12 = 0x7B;

struct X11KeySenderTest : ::testing::Test {
  fake::XvfbDisplay x;
  Display* d = nullptr;
  Window w = 0;
  std::unique_ptr<KeySender> sender;

  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    XWindowEvent(d, w, StructureNotifyMask, &ev);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    sender = make_x11_key_sender(x.display());
    ASSERT_TRUE(sender);
  }
  void TearDown() override {
    if (d)
      XCloseDisplay(d);
  }

  // What the window got, one "+key" or "-key" each (with "^" while Control is
  // down), up to the sentinel F12 the test sends last.
  std::vector<std::string> received() {
    EXPECT_EQ(sender->send({{kVkF12, false}, {kVkF12, true}}), 2u);
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + fake::kHang;
    while (std::chrono::steady_clock::now() < end) {
      if (!XPending(d)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease)
        continue;
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      if (sym == XK_F12) {
        if (ev.type == KeyRelease)
          return out;
        continue;
      }
      std::string s = ev.type == KeyPress ? "+" : "-";
      if ((ev.xkey.state & ControlMask) && sym != XK_Control_L)
        s += "^";
      out.push_back(s + XKeysymToString(sym));
    }
    ADD_FAILURE() << "the sentinel key never arrived";
    return out;
  }
};

TEST_F(X11KeySenderTest, RecordsArriveInOrderWithTheirModifiers) {
  std::vector<KeyInput> keys = {{'T', false},        {'T', true},         {kVkControl, false},
                                {'A', false},        {'A', true},         {kVkControl, true},
                                {kVkReturn, false},  {kVkReturn, true}};
  EXPECT_EQ(sender->send(keys), keys.size());
  EXPECT_EQ(received(), (std::vector<std::string>{"+t", "-t", "+Control_L", "+^a", "-^a",
                                                  "-Control_L", "+Return", "-Return"}));
}

TEST_F(X11KeySenderTest, AKeyWithoutKeycodeSendsNothing) {
  EXPECT_EQ(sender->send({{kVkControl, false}, {0xE7, false}, {kVkControl, true}}), 0u);
  EXPECT_EQ(sender->send({{'V', false}, {'V', true}}), 2u);
  EXPECT_EQ(received(), (std::vector<std::string>{"+v", "-v"}));
}

// After the keymap changes (setxkbmap) a key goes where it now is: typed at
// its old place it would be another letter. A letter no group has any more
// (a Cyrillic layout alone) is typed on its US key, as Windows keeps it there.
TEST_F(X11KeySenderTest, KeysFollowTheKeymap) {
  if (system("command -v setxkbmap > /dev/null") != 0)
    GTEST_SKIP() << "setxkbmap is not installed";
  // The window names keys by the keymap in force, as a game does.
  XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  XSync(d, False);
  struct Case {
    const char* layout;
    std::vector<std::string> got;
  } cases[] = {
      {"us", {"+t", "-t"}},
      {"dvorak", {"+t", "-t"}},
      {"ru", {"+Cyrillic_ie", "-Cyrillic_ie"}},
      {"us", {"+t", "-t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    std::string cmd = "setxkbmap -display " + x.display() + " " + c.layout;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(sender->send({{'T', false}, {'T', true}}), 2u);
    EXPECT_EQ(received(), c.got);
  }
}

} // namespace
