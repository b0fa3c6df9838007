// The foreground window under Xvfb: a stand-in for the game (fake-focus_window,
// run under a Windows argv[0] as Wine does) focuses a child of its window.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include "fakes/gtk_control.h"
#include "platform/process_list.h"
#include "platform/windows.h"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace platform;

const std::string kFocusWindow = std::string(BRENVO_BIN_DIR) + "/fake-focus_window";

struct X11DesktopTest : ::testing::Test {
  fake::XvfbDisplay x;
  Display* d = nullptr;
  std::unique_ptr<fake::Subprocess> game;
  WindowId game_window = 0;
  std::shared_ptr<Desktop> desktop;

  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    game = std::make_unique<fake::Subprocess>(
        std::vector<std::string>{kFocusWindow, "--argv0", "GTA5_enhanced.EXE"},
        std::map<std::string, std::string>{{"DISPLAY", x.display()}});
    auto line = game->read_line(fake::kHangMs);
    ASSERT_TRUE(line && line->rfind("window ", 0) == 0) << line.value_or("(none)");
    game_window = std::stoull(line->substr(7));
    desktop = make_x11_desktop(x.display());
  }
  void TearDown() override {
    if (game)
      game->kill_now();
    if (d)
      XCloseDisplay(d);
  }
  Window other_window() {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    XWindowEvent(d, w, StructureNotifyMask, &ev);
    return w;
  }
};

TEST_F(X11DesktopTest, FocusedGameIsTheForegroundWithItsWindowsName) {
  auto fg = desktop->foreground();
  ASSERT_TRUE(fg);
  EXPECT_EQ(*fg, game_window); // the top-level window, not the focused child
  int pid = desktop->pid_of(*fg);
  EXPECT_EQ(pid, game->pid());
  EXPECT_EQ(process_name(pid), "GTA5_enhanced.EXE"); // argv[0], not the executable
  EXPECT_EQ(process_name(0), "");
}

// _NET_WM_PID is the client's own word: a window naming the game's process
// is still owned by the process the X server knows made it.
TEST_F(X11DesktopTest, TheOwnerIsWhatTheServerKnowsNotWhatTheWindowClaims) {
  Window w = other_window();
  long claimed = game->pid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&claimed), 1);
  XSync(d, False);
  EXPECT_EQ(desktop->pid_of(w), getpid());
  EXPECT_EQ(desktop->pid_of(game_window), game->pid());
}

// _NET_ACTIVE_WINDOW counts while the window manager that keeps it runs: the
// root names its check window, which names itself. A manager that ended
// leaves the property naming what was active then; the focus tells instead.
TEST_F(X11DesktopTest, ActiveWindowPropertyWinsOverTheFocusWhileAManagerRuns) {
  const Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto name = [&](Window on, Atom prop, Window value) {
    XChangeProperty(d, on, prop, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  };
  Window w = other_window();
  name(root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), w);
  struct Case {
    const char* label;
    bool check_on_root, check_names_itself, check_gone;
    WindowId want;
  } cases[] = {
      {"a running manager", true, true, false, w},
      {"no check window", false, false, false, game_window},
      {"a check window that names another", true, false, false, game_window},
      {"the manager's check window gone", true, true, true, game_window},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Window wm = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    name(wm, check, c.check_names_itself ? wm : w);
    if (c.check_on_root)
      name(root, check, wm);
    else
      XDeleteProperty(d, root, check);
    if (c.check_gone)
      XDestroyWindow(d, wm);
    XSync(d, False);
    EXPECT_EQ(desktop->foreground(), std::optional<WindowId>(c.want));
    if (!c.check_gone)
      XDestroyWindow(d, wm);
  }
}

TEST_F(X11DesktopTest, ActivateMovesTheFocusWithoutAWindowManager) {
  Window w = other_window();
  EXPECT_TRUE(desktop->activate(w));
  EXPECT_EQ(desktop->foreground(), std::optional<WindowId>(w));
  EXPECT_TRUE(desktop->activate(game_window));
  EXPECT_EQ(desktop->foreground(), std::optional<WindowId>(game_window));
  XDestroyWindow(d, w);
  XSync(d, False);
  EXPECT_FALSE(desktop->activate(w));
}

} // namespace
