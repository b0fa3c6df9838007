// The X11 window layer under Xvfb, against windows the test makes itself.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "fakes/gtk_control.h"
#include "platform/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace platform;

// These tests drive the window layer and check it against a second view of the same X server. The
// fixture's own connection d creates, maps and destroys windows and reads raw properties and
// events, while the layer gets only the display name. Requests on d wait in Xlib's buffer, so each
// test calls XSync before the layer looks at what d changed. Without a display the fixture's tests
// are skipped.
struct X11WindowsTest : ::testing::Test {
  fake::XvfbDisplay x;
  Display* d = nullptr;
  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
  }
  // Runs after a skipped SetUp too, when d is still null. Closing the connection also destroys the
  // windows made on it.
  void TearDown() override {
    if (d)
      XCloseDisplay(d);
  }
  Window make(Window parent, const char* cls, int w, int h, long pid) {
    Window win = XCreateSimpleWindow(d, parent, 0, 0, w, h, 0, 0, 0);
    XClassHint hint{const_cast<char*>("n"), const_cast<char*>(cls)};
    XSetClassHint(d, win, &hint);
    // With pid 0 the property is left off, which is the case where owner_pid must answer 0. Xlib
    // takes format 32 data as an array of long, hence the type of pid.
    if (pid)
      XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    return win;
  }
  bool has_opacity(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                       XA_CARDINAL, &type, &format, &n, &after, &data);
    // A missing property leaves data null, and n is then not looked at.
    bool has = data && n == 1;
    if (data)
      XFree(data);
    return has;
  }
};

TEST_F(X11WindowsTest, ReadsWindowsTopmostFirstWithTheirProperties) {
  // A new window is stacked above its siblings, so high, made second, must be listed before low.
  Window low = make(DefaultRootWindow(d), "CefBrowserWindow", 800, 600, 4242);
  Window high = make(DefaultRootWindow(d), "Other", 300, 200, 0);
  Window child = make(low, "Chrome_RenderWidgetHostHWND", 800, 600, 0);
  Window grandchild = make(child, "Deep", 10, 10, 0);
  XMapWindow(d, low);
  XMapWindow(d, child);
  XSync(d, False);
  auto w = make_x11_windows(x.display());
  auto top = w->top_level();
  // An absent window gives top.size(), so high is first checked to be in the list at all.
  auto pos = [&](Window win) { return std::find(top.begin(), top.end(), win) - top.begin(); };
  ASSERT_LT(pos(high), static_cast<long>(top.size()));
  EXPECT_LT(pos(high), pos(low));
  EXPECT_EQ(w->descendants(low), (std::vector<WindowId>{child, grandchild}));
  EXPECT_EQ(w->class_name(low), "CefBrowserWindow");
  EXPECT_TRUE(w->visible(low));
  EXPECT_FALSE(w->visible(high)); // never mapped
  EXPECT_EQ(w->client_size(low)->width, 800);
  EXPECT_EQ(w->owner_pid(low), 4242);
  EXPECT_EQ(w->owner_pid(high), 0);
  // A window that is gone answers like Windows does, without an X error ending us.
  XDestroyWindow(d, high);
  XSync(d, False);
  EXPECT_FALSE(w->exists(high));
  EXPECT_EQ(w->class_name(high), "");
  EXPECT_EQ(w->client_size(high), std::nullopt);
  EXPECT_EQ(w->set_ex_style(high, kWsExLayered), 0u);
}

// set_ex_style returns the style it replaces, so each expected value is the one set a step
// earlier: 0, then 0x100, then 0x100 with the layered bit.
TEST_F(X11WindowsTest, StylesAlphaAndShowBehaveLikeTheLayeredWindowCalls) {
  Window win = make(DefaultRootWindow(d), "CefBrowserWindow", 640, 480, 1);
  XSync(d, False);
  auto w = make_x11_windows(x.display());
  EXPECT_FALSE(w->set_alpha(win, 0)); // not layered yet
  EXPECT_EQ(w->set_ex_style(win, 0x100), 0u);
  EXPECT_EQ(w->set_ex_style(win, 0x100 | kWsExLayered), 0x100u);
  EXPECT_TRUE(w->set_alpha(win, 0));
  EXPECT_TRUE(has_opacity(win));
  EXPECT_EQ(w->ex_style(win), 0x100u | kWsExLayered);
  EXPECT_EQ(w->set_ex_style(win, 0x100), 0x100u | kWsExLayered);
  EXPECT_FALSE(has_opacity(win)); // no layered style, no alpha
  w->show(win);
  EXPECT_TRUE(w->visible(win));
}

TEST_F(X11WindowsTest, PostedMessagesArriveWithTheirNumbersIntact) {
  Window win = make(DefaultRootWindow(d), "Chrome_RenderWidgetHostHWND", 100, 100, 0);
  XSync(d, False);
  auto w = make_x11_windows(x.display());
  ASSERT_TRUE(w->post(win, kWmChar, 0x1F600, 1));
  // The top bit is set, so as an int32_t this is -1673527291 and must come back with its sign.
  ASSERT_TRUE(w->post(win, kWmLButtonDown, kMkLButton, static_cast<int32_t>(0x9C400005u)));
  Atom type = XInternAtom(d, kPostedMessageAtom, False);
  std::vector<std::array<long, 3>> got;
  // Delivery is asynchronous: up to 6000 rounds of 10 ms, about a minute, before the count check
  // fails.
  for (int i = 0; i < 6000 && got.size() < 2; ++i) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == type && ev.xclient.window == win)
        got.push_back({ev.xclient.data.l[0], ev.xclient.data.l[1], ev.xclient.data.l[2]});
    }
    if (got.size() < 2)
      usleep(10000);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::array<long, 3>{0x102, 0x1F600, 1}));
  EXPECT_EQ(got[1], (std::array<long, 3>{0x201, 1, static_cast<int32_t>(0x9C400005u)}));
}

// Without the fixture, this also runs where Xvfb is missing.
TEST(X11WindowsNoDisplayTest, NoDisplayMeansNoWindows) {
  auto w = make_x11_windows("");
  EXPECT_TRUE(w->top_level().empty());
  EXPECT_FALSE(w->exists(1));
  EXPECT_FALSE(w->post(1, kWmChar, 'a', 1));
}

} // namespace
