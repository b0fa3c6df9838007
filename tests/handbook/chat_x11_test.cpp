// The chat send under Xvfb, through XTest, between two stand-ins: the game
// (fake-focus_window as GTA5.exe) and a program the player switches to during
// the send, which records every key it gets. The switch comes at a chosen
// point of the send, so no timing decides the outcome.
#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "core/app/runtime.h"
#include "core/handbook/chat.h"
#include "core/handbook/prefs.h"
#include "fakes/fake_app.h"
#include "fakes/fake_desktop.h"
#include "fakes/gtk_control.h"
#include "fakes/temp_folders.h"
#include "platform/process_list.h"

namespace {

const std::string kFocusWindow = std::string(BRENVO_BIN_DIR) + "/fake-focus_window";

// The real keys, and a hook after the n-th send.
struct SwitchingKeys : platform::KeySender {
  std::unique_ptr<platform::KeySender> real;
  int sent = 0, after = 0;
  std::function<void()> hook;
  size_t send(const std::vector<platform::KeyInput>& keys) override {
    size_t n = real->send(keys);
    if (++sent == after && hook)
      hook();
    return n;
  }
  std::vector<uint32_t> down(const std::vector<uint32_t>& vks) override { return real->down(vks); }
  std::vector<uint32_t> held_on_keyboard(const std::vector<uint32_t>& vks) override {
    return real->held_on_keyboard(vks);
  }
};

// Keeps the text, and runs the hook before it answers, as a slow clipboard.
struct SlowClipboard : platform::Clipboard {
  std::function<void()> hook;
  std::string text;
  brenvo::Status set_text(const std::string& utf8) override {
    text = utf8;
    if (hook)
      hook();
    return {};
  }
  brenvo::Status set_png(const std::string&) override { return brenvo::err("no pictures here"); }
};

} // namespace

// After the doubles: Xlib's macros (Status) clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct ChatX11Test : ::testing::Test {
  fake::XvfbDisplay x;
  Display* d = nullptr;
  std::unique_ptr<fake::Subprocess> game, other;
  std::shared_ptr<SwitchingKeys> keys = std::make_shared<SwitchingKeys>();
  std::shared_ptr<SlowClipboard> clipboard = std::make_shared<SlowClipboard>();
  fake::TempFolders folders;
  fake::FakeApp app;

  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    const std::map<std::string, std::string> env{{"DISPLAY", x.display()}};
    other = std::make_unique<fake::Subprocess>(
        std::vector<std::string>{kFocusWindow, "--argv0", "Telegram"}, env);
    ASSERT_TRUE(next_line(*other, "window "));
    game = std::make_unique<fake::Subprocess>(
        std::vector<std::string>{kFocusWindow, "--argv0", "GTA5.exe"}, env);
    ASSERT_TRUE(next_line(*game, "window "));
    keys->real = platform::make_x11_key_sender(x.display());
    ASSERT_TRUE(keys->real);
    brenvo::runtime::set_clock(std::make_shared<fake::StepClock>()); // no pauses
    app.manage(std::make_shared<brenvo::ChatDevices>(
        brenvo::ChatDevices{platform::make_x11_desktop(x.display()), keys, clipboard,
                            [](int pid) { return platform::process_name(pid); }}));
  }
  void TearDown() override {
    brenvo::runtime::set_clock(nullptr);
    if (game)
      game->kill_now();
    if (other)
      other->kill_now();
    if (d)
      XCloseDisplay(d);
  }

  // The key lines ("press t", without time and modifiers) until one starting with `until`.
  static std::optional<std::vector<std::string>> next_line(fake::Subprocess& p,
                                                           const std::string& until) {
    std::vector<std::string> keys;
    while (auto line = p.read_line(fake::kHangMs)) {
      if (line->rfind(until, 0) == 0)
        return keys;
      if (line->rfind("press ", 0) == 0 || line->rfind("release ", 0) == 0)
        keys.push_back(line->substr(0, line->find(' ', line->find(' ') + 1)));
    }
    return std::nullopt;
  }
  // The player switches to the program: it has the focus once this returns.
  static void focus(fake::Subprocess& p) {
    ASSERT_EQ(kill(p.pid(), SIGUSR1), 0);
    ASSERT_TRUE(next_line(p, "focused"));
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app.events_copy())
      if (name == "dirudoz:toast")
        out.push_back(payload.get<std::string>());
    return out;
  }
};

TEST_F(ChatX11Test, TheProgramSwitchedToDuringASendGetsNoKeyGoingDown) {
  brenvo::Prefs p;
  p.badgeAutoSend = true;
  ASSERT_TRUE(brenvo::prefs_store(p));
  // The send's keys: F8, T, Ctrl, A, V, Enter let go first (6), then
  // T (7, 8), Ctrl+A (9-12), Ctrl+V (13-16), Enter (17, 18).
  struct Case {
    const char* label;
    int after; // key sends before the switch; -1: while the clipboard takes the text
    std::vector<std::string> other;
  } cases[] = {
      {"while the clipboard takes the text", -1, {}},
      {"while T is down", 7, {"release t"}},
      {"while Ctrl is down for the select", 9, {"release Control_L"}},
      {"while Ctrl+A is down", 10, {"release a", "release Control_L"}},
      {"after the select", 12, {}},
      {"after the paste", 16, {}},
      {"while Enter is down", 17, {"release Return"}},
  };
  for (const auto& c : cases) {
    focus(*game);
    app.events.clear();
    keys->sent = 0;
    keys->after = c.after;
    bool switched = false;
    keys->hook = [&] {
      switched = true;
      focus(*other);
    };
    clipboard->hook = c.after < 0 ? keys->hook : nullptr;
    brenvo::send_text_now(app, "badge");
    EXPECT_TRUE(switched) << c.label << ": the send ended first, after " << keys->sent << " sends";
    if (!switched)
      focus(*other);
    // Every key sent reached the program before the marker it gets last.
    KeyCode marker = XKeysymToKeycode(d, XK_F12);
    XTestFakeKeyEvent(d, marker, True, CurrentTime);
    XTestFakeKeyEvent(d, marker, False, CurrentTime);
    XSync(d, False);
    auto got = next_line(*other, "press F12");
    ASSERT_TRUE(got && next_line(*other, "release F12")) << c.label;
    EXPECT_EQ(*got, c.other) << c.label << ": keys the other program got";
    char down[32];
    XQueryKeymap(d, down);
    for (int i = 0; i < 32 * 8; ++i)
      EXPECT_FALSE(down[i / 8] & (1 << (i % 8))) << c.label << ": keycode " << i << " left down";
    EXPECT_EQ(clipboard->text, "/do " + std::string(brenvo::kBadgeTemplate)) << c.label;
    // Once Enter went down, all was typed: nothing to tell.
    EXPECT_EQ(toasts(), c.after == 17 ? std::vector<std::string>{}
                                      : std::vector<std::string>{"Жетон скопирован"})
        << c.label;
  }
}

} // namespace

namespace {

// A single window named by a property of `w`, none when absent or w is gone.
std::optional<Window> window_property(Display* d, Window w, const char* name) {
  XErrorHandler prev = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                         &n, &after, &data) == Success &&
      data && n == 1)
    out = *reinterpret_cast<Window*>(data);
  if (data)
    XFree(data);
  XSync(d, False);
  XSetErrorHandler(prev);
  return out;
}

// The windows a window manager manages (_NET_CLIENT_LIST).
std::vector<Window> managed_windows(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         1024, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + n);
  if (data)
    XFree(data);
  return out;
}

// Whether a window manager runs: the root's check window names itself.
bool manager_up(Display* d) {
  auto check = window_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
  return check && window_property(d, *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

template <class Done> bool wait_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace

// The window manager killed with the game active: the root's _NET_ACTIVE_WINDOW
// still names the game. The player then works in another program and presses
// the badge key: nothing is typed anywhere, the text is copied with its toast.
TEST_F(ChatX11Test, AfterTheWindowManagerEndedTheFocusTellsWhoIsInFront) {
  brenvo::Prefs p;
  p.badgeAutoSend = true;
  ASSERT_TRUE(brenvo::prefs_store(p));
  const std::map<std::string, std::string> env{
      {"DISPLAY", x.display()}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "1"}};
  const std::vector<std::vector<std::string>> managers = {
      {"/usr/bin/metacity", "--replace", "--sm-disable", "--compositor=none"},
      {"/usr/bin/openbox", "--replace", "--sm-disable"},
  };
  constexpr int kSends = 5;
  int ran = 0;
  for (const auto& argv : managers) {
    SCOPED_TRACE(argv[0]);
    if (access(argv[0].c_str(), X_OK) != 0) {
      std::printf("%s is not installed: not tried\n", argv[0].c_str());
      continue;
    }
    ++ran;
    fake::Subprocess manager(argv, env, false);
    ASSERT_TRUE(wait_until([&] { return manager_up(d); })) << "the manager never came up";
    // The player clicks the game: the manager activates it.
    auto desktop = platform::make_x11_desktop(x.display());
    auto game_active = [&] {
      auto active = window_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
      return active && *active != 0 && desktop->pid_of(*active) == game->pid();
    };
    ASSERT_TRUE(wait_until([&] {
      for (Window w : managed_windows(d))
        if (desktop->pid_of(w) == game->pid())
          desktop->activate(w);
      return game_active();
    })) << "the manager never named the game active";
    manager.kill_now();
    ASSERT_TRUE(manager.wait(fake::kHangMs));
    focus(*other);
    ASSERT_TRUE(game_active()) << "the property no longer names the game: nothing to show";
    app.events.clear();
    keys->hook = nullptr;
    clipboard->hook = nullptr;
    for (int i = 0; i < kSends; ++i)
      brenvo::send_text_now(app, "badge");
    EXPECT_EQ(toasts(), std::vector<std::string>(kSends, "Жетон скопирован"));
    KeyCode marker = XKeysymToKeycode(d, XK_F12);
    XTestFakeKeyEvent(d, marker, True, CurrentTime);
    XTestFakeKeyEvent(d, marker, False, CurrentTime);
    XSync(d, False);
    auto got = next_line(*other, "press F12");
    ASSERT_TRUE(got && next_line(*other, "release F12"));
    EXPECT_EQ(*got, std::vector<std::string>{}) << "keys the other program got";
    ASSERT_EQ(kill(game->pid(), SIGUSR1), 0);
    auto in_game = next_line(*game, "focused");
    ASSERT_TRUE(in_game);
    EXPECT_EQ(*in_game, std::vector<std::string>{}) << "keys the game got";
  }
  if (ran == 0)
    GTEST_SKIP() << "no window manager installed";
}

namespace {

// The key lines without their times, the modifiers kept ("press a Control"),
// up to one starting with `until`.
std::optional<std::vector<std::string>> keys_with_modifiers(fake::Subprocess& p,
                                                            const std::string& until) {
  std::vector<std::string> keys;
  while (auto line = p.read_line(fake::kHangMs)) {
    if (line->rfind(until, 0) == 0)
      return keys;
    if (line->rfind("press ", 0) != 0 && line->rfind("release ", 0) != 0)
      continue;
    const size_t name_end = line->find(' ', line->find(' ') + 1);
    const size_t time_end = line->find(' ', name_end + 1);
    keys.push_back(line->substr(0, name_end) +
                   (time_end == std::string::npos ? "" : line->substr(time_end)));
  }
  return std::nullopt;
}

// The server's own keyboard, which no program types on: the player's, as a
// real keyboard is beside XTest.
XDevice* players_keyboard(Display* d) {
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &n);
  XDevice* out = nullptr;
  for (int i = 0; i < n && !out; ++i)
    if (devices[i].use == XISlaveKeyboard && !std::strstr(devices[i].name, "XTEST"))
      out = XOpenDevice(d, static_cast<XID>(devices[i].deviceid));
  XIFreeDeviceInfo(devices);
  return out;
}

} // namespace

// The player holds Shift on the keyboard, sprinting, and presses the badge
// key: every key of the send reaches the game with the modifiers the send
// means and no other (Ctrl+Shift+A selects nothing in a text line, and
// Shift+Enter is a chat's new line), and Shift is down again after the send
// while the player holds it; let go during the send, it stays up.
TEST_F(ChatX11Test, ShiftHeldWhileSprintingIsUpForTheSendAndDownAgainAfter) {
  brenvo::Prefs p;
  p.badgeAutoSend = true;
  ASSERT_TRUE(brenvo::prefs_store(p));
  XDevice* keyboard = players_keyboard(d);
  ASSERT_NE(keyboard, nullptr);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  auto shift_down = [&] {
    char down[32];
    XQueryKeymap(d, down);
    return ((down[shift / 8] >> (shift % 8)) & 1) != 0;
  };
  auto player = [&](bool down) {
    XTestFakeDeviceKeyEvent(d, keyboard, shift, down, nullptr, 0, CurrentTime);
    XSync(d, False);
  };
  struct Case {
    const char* label;
    bool let_go_during; // the player lets go of Shift in the middle of the send
  } cases[] = {{"held through the send", false}, {"let go during the send", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    focus(*game);
    app.events.clear();
    clipboard->hook = nullptr;
    keys->sent = 0;
    keys->after = c.let_go_during ? 10 : -1; // the 10th: Ctrl of the select goes down
    keys->hook = [&] { player(false); };
    player(true);
    brenvo::send_text_now(app, "badge");
    EXPECT_EQ(toasts(), std::vector<std::string>{});
    EXPECT_EQ(shift_down(), !c.let_go_during);
    KeyCode marker = XKeysymToKeycode(d, XK_F12);
    XTestFakeKeyEvent(d, marker, True, CurrentTime);
    XTestFakeKeyEvent(d, marker, False, CurrentTime);
    XSync(d, False);
    auto got = keys_with_modifiers(*game, "press F12");
    ASSERT_TRUE(got && keys_with_modifiers(*game, "release F12"));
    std::printf("%s, the game got: %s\n", c.label, ::testing::PrintToString(*got).c_str());
    std::vector<std::string> sent;
    for (const std::string& k : *got)
      if (k.rfind("press t", 0) == 0 || k.rfind("press a", 0) == 0 || k.rfind("press v", 0) == 0 ||
          k.rfind("press Return", 0) == 0)
        sent.push_back(k);
    EXPECT_EQ(sent, (std::vector<std::string>{"press t", "press a Control", "press v Control",
                                              "press Return"}));
    // Down again for the game after the send, as the player holds it.
    EXPECT_EQ(!got->empty() && got->back() == "press Shift_L", !c.let_go_during)
        << ::testing::PrintToString(*got);
    if (!c.let_go_during)
      player(false);
    EXPECT_FALSE(shift_down());
  }
  XCloseDevice(d, keyboard);
}
