// The chat send under Xvfb, through XTest, between two stand-ins: the game
// (fake-focus_window as GTA5.exe) and a program the player switches to during
// the send, which records every key it gets. The switch comes at a chosen
// point of the send, so no timing decides the outcome.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <map>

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
#include <X11/Xlib.h>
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
