// The badge and presentation texts: typed into the game in front, else copied
// with a toast; every press reads the preferences anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/app/dispatch.h"
#include "core/handbook/chat.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"
#include "fakes/fake_app.h"
#include "fakes/fake_desktop.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace {

using brenvo::Prefs;
using namespace std::chrono_literals;

// Everything the chat sending did, in order, one line per act.
using Trace = fake::OpLog;

// Names a key for the trace. The plain Ctrl and the left and right ones get different names,
// because the tests check that both sides are released as well as the typed Ctrl.
std::string key_name(uint32_t vk) {
  switch (vk) {
  case 0x11:
    return "Ctrl";
  case 0x0D:
    return "Enter";
  case 0xA0:
    return "LShift";
  case 0xA1:
    return "RShift";
  case 0xA2:
    return "LCtrl";
  case 0xA3:
    return "RCtrl";
  case 0xA4:
    return "LAlt";
  case 0xA5:
    return "RAlt";
  default:
    // F1 to F24: 0x77 minus 0x6F is 8, so it reads F8.
    if (vk >= 0x70 && vk <= 0x87)
      return "F" + std::to_string(vk - 0x6F);
    // Letters and digits have their character as key code, so 0x54 prints as T and 0x38 as 8.
    return std::string(1, static_cast<char>(vk));
  }
}

// Writes one trace line per send call, with v for a key going down and ^ for one going up. A call
// with two keys would give one longer line, so the traces also fix that keys are sent one by one.
struct TraceKeys : platform::KeySender {
  std::shared_ptr<Trace> t;
  std::function<bool()> elsewhere; // true: "other", keys another window gets
  std::function<void()> after_send;
  size_t send(const std::vector<platform::KeyInput>& keys) override {
    // Asked before after_send runs: when that hook moves the focus, the send that triggered it
    // still counts for the window in front before.
    std::string line = elsewhere && elsewhere() ? "other" : "keys";
    for (auto& k : keys)
      line += " " + key_name(k.vk) + (k.up ? "^" : "v");
    t->add(line);
    if (after_send)
      after_send();
    // Reports every key as accepted, so no test here covers a partly refused send.
    return keys.size();
  }
};

struct TraceClipboard : platform::Clipboard {
  std::shared_ptr<Trace> t;
  bool fail = false;
  std::function<void()> on_set; // runs before the answer, as a slow clipboard
  brenvo::Status set_text(const std::string& utf8) override {
    // Logged before the outcome is known, so a refused attempt shows in the trace too; the refused
    // clipboard test counts on that.
    t->add("clip " + utf8);
    if (on_set)
      on_set();
    if (fail)
      return brenvo::err("clipboard busy");
    return {};
  }
  brenvo::Status set_png(const std::string&) override { return brenvo::err("no pictures here"); }
};

// A desktop with one settable window in front. The owner is the same for whatever window is asked
// about, and activate always refuses.
struct OneWindow : platform::Desktop {
  std::optional<platform::WindowId> front;
  int pid = 0;
  std::optional<platform::WindowId> foreground() override { return front; }
  int pid_of(platform::WindowId) override { return pid; }
  bool activate(platform::WindowId) override { return false; }
};

// Fixture that joins clock, keys, clipboard and desktop into one trace. A test sets what is in
// front, stores preferences and calls press(), which returns the acts in order. With no window
// set, a press can only copy.
class ChatSending : public ::testing::Test {
protected:
  void SetUp() override {
    // Pauses land in the same trace as the keys, so their order is checked together. The handler
    // reads the member trace at each call and so follows press() to a new one.
    clock->on_sleep = [this](std::chrono::milliseconds, std::chrono::milliseconds d) {
      trace->add("sleep " + std::to_string(d.count()));
    };
    brenvo::runtime::set_clock(clock);
    keys->t = trace;
    clipboard->t = trace;
    auto d = std::make_shared<brenvo::ChatDevices>();
    d->desktop = desktop;
    d->keys = keys;
    d->clipboard = clipboard;
    // Just pid 4242 has a name. Another pid gives an empty one, as for a process that is gone.
    d->process_name = [this](int pid) { return pid == 4242 ? exe : std::string(); };
    app.manage(d);
  }
  void TearDown() override {
    // A send works on another thread and uses the clock and the devices, so it must be over before
    // the clock is put back and the members are destroyed.
    EXPECT_TRUE(brenvo::chat_sends_idle(app, fake::kHang));
    brenvo::runtime::set_clock(nullptr);
  }

  // Sets the whole chain a send checks: window 77, its owner 4242 and that process's name.
  void game_in_front(std::string name) {
    desktop->front = 77;
    desktop->pid = 4242;
    exe = std::move(name);
  }
  void store(const Prefs& p) { ASSERT_TRUE(brenvo::prefs_store(p)); }
  // One press from start to end: fresh trace, no old events, then the wait until the send is over.
  // Keys and clipboard hold their own pointers to the trace and must be switched along with it.
  std::vector<std::string> press(const char* kind) {
    trace = std::make_shared<Trace>();
    keys->t = clipboard->t = trace;
    app.events.clear();
    brenvo::send_text_to_game(app, kind);
    EXPECT_TRUE(brenvo::chat_sends_idle(app, fake::kHang));
    return trace->copy();
  }
  // The toast texts since the last press, other events left out.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app.events_copy())
      if (name == "dirudoz:toast")
        out.push_back(payload.get<std::string>());
    return out;
  }

  fake::TempFolders folders;
  fake::FakeApp app;
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  std::shared_ptr<fake::StepClock> clock = std::make_shared<fake::StepClock>();
  std::shared_ptr<TraceKeys> keys = std::make_shared<TraceKeys>();
  std::shared_ptr<TraceClipboard> clipboard = std::make_shared<TraceClipboard>();
  std::shared_ptr<OneWindow> desktop = std::make_shared<OneWindow>();
  std::string exe;
};

// An empty badge still gives "/do ." and an existing final dot is not doubled. A switched-off kind
// and an unknown one both give no text.
TEST(ChatText, BadgeGetsOneFinalDotAndThePresentationGoesAsItIs) {
  struct Case {
    const char* kind;
    const char* badge;
    bool enabled;
    std::optional<std::string> text;
  } cases[] = {
      {"badge", "Жетон ФСБ", true, "/do Жетон ФСБ."},
      {"badge", "Жетон ФСБ.", true, "/do Жетон ФСБ."},
      {"badge", "", true, "/do ."},
      {"badge", "Жетон", false, std::nullopt},
      {"presentation", "", true, "Добрый день."},
      {"presentation", "", false, std::nullopt},
      {"other", "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    Prefs p;
    p.badge = c.badge;
    p.presentation = "Добрый день.";
    // On for the rows of both kinds, so the check below shows that the presentation never takes it
    // over.
    p.badgeAutoSend = true;
    p.keys.badge.enabled = p.keys.presentation.enabled = c.enabled;
    auto got = brenvo::chat_text(p, c.kind);
    // ASSERT, because the comparison below reads through c.text and needs both sides to agree on
    // having a value.
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.kind << " " << c.badge;
    if (got) {
      EXPECT_EQ(got->text, *c.text) << c.kind;
      EXPECT_EQ(got->auto_send, std::string(c.kind) == "badge");
    }
  }
}

TEST_F(ChatSending, TheGameInFrontGetsTheChatKeysWithTheirPauses) {
  Prefs p;
  p.badge = "Жетон";
  p.badgeAutoSend = true;
  p.presentation = "Привет";
  store(p);
  // The part common to both kinds: T opens the chat, Ctrl+A selects what stands there, Ctrl+V
  // replaces it. The pauses of 30, 120 and 50 ms belong to the sequence.
  const std::vector<std::string> typed = {
      "sleep 30",   "keys Tv",  "keys T^",    "sleep 120", "keys Ctrlv", "keys Av",   "keys A^",
      "keys Ctrl^", "sleep 50", "keys Ctrlv", "keys Vv",   "keys V^",    "keys Ctrl^"};
  for (const char* name : {"GTA5.exe", "gta5_enhanced.EXE"}) {
    game_in_front(name);
    auto with_enter = typed;
    // In front of the typing come the copy and the releases, starting with the badge's default
    // binding F8. Enter is released as well because it will be typed at the end.
    with_enter.insert(with_enter.begin(), {"clip /do Жетон.", "keys F8^", "keys T^", "keys Ctrl^",
                                           "keys A^", "keys V^", "keys Enter^"});
    // The closing Enter, after one more pause, comes with auto-send alone; the presentation ends
    // with the paste.
    with_enter.insert(with_enter.end(), {"sleep 50", "keys Enterv", "keys Enter^"});
    EXPECT_EQ(press("badge"), with_enter) << name;
    auto no_enter = typed;
    no_enter.insert(no_enter.begin(),
                    {"clip Привет", "keys T^", "keys Ctrl^", "keys A^", "keys V^"});
    EXPECT_EQ(press("presentation"), no_enter) << name;
    EXPECT_TRUE(toasts().empty()) << name;
  }
}

// The press acts while the player still holds the binding, and perhaps a key
// the typing sends: the game must not see Ctrl+T, and a key held down would
// not go down again (T held eats the chat key, A held the select), so the
// binding's key, both keys of each modifier and every key typed go up first.
TEST_F(ChatSending, EveryKeyTheTypingPressesGoesUpFirst) {
  game_in_front("GTA5.exe");
  // Released for every send, in this order, whatever the binding is.
  const std::vector<std::string> typed = {"keys T^", "keys Ctrl^", "keys A^", "keys V^"};
  struct Case {
    const char* key;
    bool auto_send;
    std::vector<std::string> released;
  } cases[] = {
      {"F8", false, {"keys F8^"}},
      {"F8", true, {"keys F8^"}},
      {"T", false, {"keys T^"}},
      {"Ctrl+V", true, {"keys V^", "keys LCtrl^", "keys RCtrl^"}},
      {"Ctrl+F8", false, {"keys F8^", "keys LCtrl^", "keys RCtrl^"}},
      {"shift+alt+8",
       false,
       {"keys 8^", "keys LAlt^", "keys RAlt^", "keys LShift^", "keys RShift^"}},
  };
  for (const auto& c : cases) {
    Prefs p;
    p.keys.badge.key = c.key;
    p.badgeAutoSend = c.auto_send;
    store(p);
    // The binding's own releases come first, then the typed keys not yet among them. For "T" that
    // gives T, Ctrl, A, V with T once; for "Ctrl+V" with auto-send it gives V, LCtrl, RCtrl, T,
    // Ctrl, A, Enter.
    auto want = c.released;
    for (const std::string& k : typed)
      if (std::find(want.begin(), want.end(), k) == want.end())
        want.push_back(k);
    if (c.auto_send)
      want.push_back("keys Enter^");
    // The first pause and the chat key close the expected part, so an additional release after the
    // list would be noticed.
    want.insert(want.end(), {"sleep 30", "keys Tv", "keys T^"});
    auto got = press("badge");
    // Makes sure the range below lies inside the trace. The 1 is for the clipboard line, which is
    // skipped.
    ASSERT_GE(got.size(), 1u + want.size()) << c.key;
    std::vector<std::string> head(got.begin() + 1, got.begin() + 1 + want.size());
    EXPECT_EQ(head, want) << c.key << (c.auto_send ? " with auto-send" : "");
  }
}

// Presses during a send neither wait for it nor queue behind it: the burst
// ends in one more send, of the last kind pressed.
TEST_F(ChatSending, ABurstOfPressesEndsInOneMoreSend) {
  game_in_front("GTA5.exe");
  std::mutex mu;
  std::condition_variable cv;
  bool burst_over = false, press_waited = false;
  // The first send stays in its first pause until the burst is over.
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds d) {
    trace->add("sleep " + std::to_string(d.count()));
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, fake::kHang, [&] { return burst_over; }))
      press_waited = burst_over = true;
  };
  // 299 badge presses and a presentation last, so the one further send can be told from the first
  // by its text.
  for (int i = 0; i < 300; ++i)
    brenvo::send_text_to_game(app, i == 299 ? "presentation" : "badge");
  {
    // Changed under the mutex; otherwise the sender could check the flag, miss the notification
    // and sleep until its time limit.
    std::lock_guard<std::mutex> lock(mu);
    burst_over = true;
  }
  cv.notify_all();
  ASSERT_TRUE(brenvo::chat_sends_idle(app, fake::kHang));
  EXPECT_FALSE(press_waited) << "a press waited for the send under way";
  std::vector<std::string> clips;
  for (const std::string& line : trace->copy())
    if (line.rfind("clip ", 0) == 0)
      clips.push_back(line);
  // Two copies for 300 presses: the badge of the first send and the presentation pressed last. The
  // default preferences supply both texts.
  EXPECT_EQ(clips,
            (std::vector<std::string>{"clip /do " + std::string(brenvo::kBadgeTemplate),
                                      "clip " + std::string(brenvo::kPresentationTemplate)}));
}

// A window key pressed while a send types (the reference window would take
// the focus and the typed keys) acts once the typing is done, once.
TEST_F(ChatSending, AWindowKeyDuringASendActsOnceTheTypingIsDone) {
  ASSERT_TRUE(brenvo::register_core_commands());
  // The tab state lies outside the fixture, so it is reset before and after the test.
  brenvo::testing::reset_dirudoz_tab();
  game_in_front("GTA5.exe");
  std::mutex mu;
  std::condition_variable cv;
  bool typing = false, go_on = false;
  // Tells the test that typing has begun, then holds the send. go_on stays true once set, so the
  // later pauses do not stop.
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds d) {
    trace->add("sleep " + std::to_string(d.count()));
    std::unique_lock<std::mutex> lock(mu);
    typing = true;
    cv.notify_all();
    cv.wait_for(lock, fake::kHang, [&] { return go_on; });
  };
  // Action 5 is the badge send and action 3 the window key. The second may be pressed only after
  // the first has reached a pause, hence the wait between them.
  brenvo::run_hotkey_action(app, 5);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, fake::kHang, [&] { return typing; }));
  }
  brenvo::run_hotkey_action(app, 3);
  EXPECT_FALSE(app.window("dirudoz")) << "the reference window opened during the send";
  {
    std::lock_guard<std::mutex> lock(mu);
    go_on = true;
  }
  cv.notify_all();
  ASSERT_TRUE(brenvo::chat_sends_idle(app, fake::kHang));
  // The window may open slightly after the send counts as idle, so it is polled for.
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (!app.window("dirudoz") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(app.window("dirudoz")) << "the window key was lost";
  // Built once: the delayed key neither got lost nor acted twice.
  EXPECT_EQ(app.built.size(), 1u);
  EXPECT_GE(trace->copy().size(), 8u) << "the send was cut short";
  brenvo::testing::reset_dirudoz_tab();
}

// A clipboard that takes long (or never takes the text until its bound)
// holds up no window key: it acts at once, and the send, whose keys would
// go to the window it shows, leaves the text on the clipboard with the toast.
TEST_F(ChatSending, AWindowKeyNeverWaitsForTheClipboard) {
  ASSERT_TRUE(brenvo::register_core_commands());
  brenvo::testing::reset_dirudoz_tab();
  game_in_front("GTA5.exe");
  std::mutex mu;
  std::condition_variable cv;
  bool setting = false, go_on = false;
  // Holds the send inside the clipboard call, before any key has gone out.
  clipboard->on_set = [&] {
    std::unique_lock<std::mutex> lock(mu);
    setting = true;
    cv.notify_all();
    cv.wait_for(lock, fake::kHang, [&] { return go_on; });
  };
  brenvo::run_hotkey_action(app, 5);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, fake::kHang, [&] { return setting; }));
  }
  // Checked right after the call, while the clipboard is still held: the window has to be there
  // already.
  brenvo::run_hotkey_action(app, 3);
  EXPECT_TRUE(app.window("dirudoz")) << "the window key waited for the clipboard";
  {
    std::lock_guard<std::mutex> lock(mu);
    go_on = true;
  }
  cv.notify_all();
  ASSERT_TRUE(brenvo::chat_sends_idle(app, fake::kHang));
  // The fake desktop still reports the game in front, so the missing keys show that the send takes
  // notice of the window key itself and does not rely on the focus alone.
  EXPECT_EQ(trace->copy(),
            std::vector<std::string>{"clip /do " + std::string(brenvo::kBadgeTemplate)});
  EXPECT_EQ(toasts(), std::vector<std::string>{"Жетон скопирован"});
  EXPECT_EQ(app.built.size(), 1u);
  // The handler refers to locals of this test and must not outlive them.
  clipboard->on_set = nullptr;
  brenvo::testing::reset_dirudoz_tab();
}

// The player may switch to another program at any moment of a send: from
// then on no key goes down there, what went down goes up, and the text stays
// on the clipboard with the toast.
TEST_F(ChatSending, NoKeyGoesDownOnceAnotherWindowIsInFront) {
  Prefs p;
  p.badgeAutoSend = true;
  store(p);
  const std::string up = "F8^ T^ Ctrl^ A^ V^ Enter^ "; // let go before the typing
  // The strings build on each other and match the send counts in the table: six releases are sends
  // 1 to 6, the chat key 7 and 8, the select 9 to 12, the paste 13 to 16, Enter 17 and 18.
  const std::string chat = up + "Tv T^ ", select = chat + "Ctrlv Av A^ Ctrl^ ",
                    paste = select + "Ctrlv Vv V^ Ctrl^ ";
  // game holds the keys sent while the game was in front, other those sent after the move. The
  // latter may be releases alone, such as "A^ Ctrl^ " when the focus moves with both down.
  struct Case {
    const char* label;
    int after; // key sends before the focus moves; -1: while the clipboard takes the text
    std::string game, other;
  } cases[] = {
      {"while the clipboard takes the text", -1, "", ""},
      {"after the keys let go first", 6, up, ""},
      {"while T is down", 7, up + "Tv ", "T^ "},
      {"after the chat key", 8, chat, ""},
      {"while Ctrl is down for the select", 9, chat + "Ctrlv ", "Ctrl^ "},
      {"while Ctrl+A is down", 10, chat + "Ctrlv Av ", "A^ Ctrl^ "},
      {"after the select", 12, select, ""},
      {"while Ctrl is down for the paste", 13, select + "Ctrlv ", "Ctrl^ "},
      {"while Ctrl+V is down", 14, select + "Ctrlv Vv ", "V^ Ctrl^ "},
      {"after the paste", 16, paste, ""},
      {"while Enter is down", 17, paste + "Enterv ", "Enter^ "},
      {"after the last key", 18, paste + "Enterv Enter^ ", ""},
  };
  for (const auto& c : cases) {
    game_in_front("GTA5.exe");
    auto move = [this] {
      desktop->front = 78;
      desktop->pid = 99; // not the game's
    };
    int sent = 0;
    // The row with -1 moves the focus from inside the clipboard call, before the first key. Its
    // count is never reached by sent, so the key hook does nothing there.
    clipboard->on_set = c.after < 0 ? std::function<void()>(move) : nullptr;
    keys->after_send = [&] {
      if (++sent == c.after)
        move();
    };
    keys->elsewhere = [this] { return desktop->front != 77; };
    auto lines = press("badge");
    std::string game, other;
    std::map<std::string, int> down;
    for (const std::string& line : lines) {
      // Sorts the lines by who received the keys; the clipboard and pause lines belong to neither
      // and are skipped.
      std::string* to = line.rfind("keys ", 0) == 0    ? &game
                        : line.rfind("other ", 0) == 0 ? &other
                                                       : nullptr;
      if (!to)
        continue;
      std::string key = line.substr(line.find(' ') + 1);
      *to += key + " ";
      down[key.substr(0, key.size() - 1)] += key.back() == 'v' ? 1 : -1;
    }
    EXPECT_EQ(game, c.game) << c.label;
    EXPECT_EQ(other, c.other) << c.label << ": keys typed into another program";
    for (const auto& [key, n] : down)
      EXPECT_LE(n, 0) << c.label << ": " << key << " left down";
    EXPECT_EQ(lines.front(), "clip /do " + std::string(brenvo::kBadgeTemplate)) << c.label;
    // Once Enter went down, all was typed: nothing to tell.
    EXPECT_EQ(toasts(), c.after >= 17 ? std::vector<std::string>{}
                                      : std::vector<std::string>{"Жетон скопирован"})
        << c.label;
  }
  // The hooks refer to variables of the finished loop round, so they are taken off before anything
  // can call them again.
  clipboard->on_set = nullptr;
  keys->after_send = nullptr;
  keys->elsewhere = nullptr;
}

// Each of these rows breaks one link of the chain from window to owner to program name while the
// rest stays right. "A process gone" has an owner but no name, as pid 99 is unknown to the
// fixture.
TEST_F(ChatSending, AnythingElseInFrontGetsACopyAndAToast) {
  struct Case {
    const char* label;
    std::optional<platform::WindowId> front;
    int pid;
    const char* exe;
  } cases[] = {
      {"the game's own launcher", 77, 4242, "PlayGTAV.exe"},
      {"our own window", 77, 4242, "brenvo-launcher"},
      {"no window", std::nullopt, 4242, "GTA5.exe"},
      {"no owner known", 77, 0, "GTA5.exe"},
      {"a process gone", 77, 99, "GTA5.exe"},
  };
  for (const auto& c : cases) {
    desktop->front = c.front;
    desktop->pid = c.pid;
    exe = c.exe;
    // The copy is the whole trace: without the game in front there are no releases and no pauses
    // either.
    EXPECT_EQ(press("badge"),
              std::vector<std::string>{"clip /do " + std::string(brenvo::kBadgeTemplate)})
        << c.label;
    EXPECT_EQ(toasts(), std::vector<std::string>{"Жетон скопирован"}) << c.label;
    EXPECT_EQ(press("presentation"),
              std::vector<std::string>{"clip " + std::string(brenvo::kPresentationTemplate)})
        << c.label;
    EXPECT_EQ(toasts(), std::vector<std::string>{"Представление скопировано"}) << c.label;
  }
}

TEST_F(ChatSending, ARefusedClipboardSendsNoKeyAndShowsNothing) {
  // Every attempt fails but is still logged, which is how the tries are counted.
  clipboard->fail = true;
  game_in_front("GTA5.exe");
  // In the game it is tried once more as a copy; neither sends a key.
  EXPECT_EQ(press("presentation"),
            std::vector<std::string>(2, "clip " + std::string(brenvo::kPresentationTemplate)));
  // Without a window in front the press is a copy from the start, so there is one attempt instead
  // of two.
  desktop->front.reset();
  EXPECT_EQ(press("presentation").size(), 1u);
  EXPECT_TRUE(toasts().empty());
}

// Nothing is in front here, so each press shows its text as a single copy. The second one must
// show the newly stored text without anything being told of the change.
TEST_F(ChatSending, EachPressReadsTheTextsAnewAndHonoursTheSwitch) {
  Prefs p;
  p.presentation = "Первый";
  store(p);
  EXPECT_EQ(press("presentation"), std::vector<std::string>{"clip Первый"});
  p.presentation = "Второй";
  store(p);
  EXPECT_EQ(press("presentation"), std::vector<std::string>{"clip Второй"});
  p.keys.presentation.enabled = false;
  store(p);
  // With the switch off the press does not even touch the clipboard.
  EXPECT_TRUE(press("presentation").empty());
  EXPECT_TRUE(toasts().empty());
}

} // namespace
