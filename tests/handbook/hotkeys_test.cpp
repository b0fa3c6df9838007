#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <set>
#include <thread>
#include <utility>

#include "core/app/dispatch.h"
#include "core/app/runtime.h"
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

using namespace std::chrono_literals;

TEST(Hotkeys, ParseKeyTexts) {
  struct Case {
    const char* text;
    std::optional<std::pair<uint32_t, uint32_t>> reg; // modifiers, code
  } cases[] = {
      {"ctrl+shift+f5", {{0x4006, 0x74}}},
      {"Alt+1", {{0x4001, 0x31}}},
      {"Win+PrintScreen", {{0x4008, 0x2C}}},
      {"  F09 ", {{0x4000, 0x78}}},
      {"meta+super+PgDn", {{0x4008, 0x22}}},
      {"Control + a", {{0x4002, 0x41}}},
      {"A+B", {{0x4000, 0x42}}},
      {"F24", {{0x4000, 0x87}}},
      {"Ctrl", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Num1", std::nullopt},
      {",", std::nullopt},
      {"Ctrl+-", std::nullopt},
      {"F123456789012345678901", std::nullopt},
  };
  for (auto& c : cases) {
    brenvo::HotkeyList list;
    brenvo::parse_hotkey(list, 3, c.text);
    if (!c.reg) {
      EXPECT_TRUE(list.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.text;
    EXPECT_EQ(list[0], (brenvo::HotkeyReg{3, c.reg->first, c.reg->second})) << c.text;
  }
}

TEST(Hotkeys, SettingsBindingIsRegisteredEvenWhenDisabled) {
  brenvo::Prefs p;
  p.keys.settings.enabled = false;
  p.keys.koap.enabled = false;
  p.keys.presentation.key = "Alt+2";
  auto list = brenvo::hotkey_list(p);
  std::vector<uint32_t> ids;
  for (auto& r : list)
    ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 6, 7}));
}

// A keyboard driven by the test: the lists grabbed, and presses the test queues.
struct FakeKeyboard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<platform::HotkeyReg>> grabbed;
  std::deque<int> presses;
  bool woken = false;
  std::vector<uint32_t> let_go; // the keys let go now
  size_t let_go_changes = 0;
  std::set<int> lost; // ids the grabber holds lost now
  size_t lost_reads = 0;

  void lose(int id) {
    std::lock_guard<std::mutex> lock(mu);
    lost.insert(id);
    woken = true;
    cv.notify_all();
  }
  void regain(int id) {
    std::lock_guard<std::mutex> lock(mu);
    lost.erase(id);
    woken = true;
    cv.notify_all();
  }
  // Once the hotkey thread has read the losses three times since now: a list
  // sent before was registered ahead of the second read at the latest, and
  // what it made of the second read is done before the third.
  void wait_three_reads() {
    std::unique_lock<std::mutex> lock(mu);
    const size_t until = lost_reads + 3;
    woken = true;
    cv.notify_all();
    cv.wait_for(lock, fake::kAnswerWait, [&] { return lost_reads >= until; });
  }

  void press(int id) {
    std::lock_guard<std::mutex> lock(mu);
    presses.push_back(id);
    cv.notify_all();
  }
  // Once the grabber's wait has taken every press queued.
  void wait_taken() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, fake::kHang, [&] { return presses.empty(); });
  }
  // The ids of the last list grabbed, once one arrives that pred accepts.
  template <class Pred> std::vector<int> wait_grab(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    std::vector<int> ids;
    cv.wait_for(lock, fake::kHang, [&] {
      if (grabbed.empty())
        return false;
      ids.clear();
      for (auto& r : grabbed.back())
        ids.push_back(r.id);
      return pred(ids);
    });
    return ids;
  }
};

struct FakeGrabber : platform::HotkeyGrabber {
  std::shared_ptr<FakeKeyboard> k;
  std::vector<int> replace(const std::vector<platform::HotkeyReg>& list) override {
    std::lock_guard<std::mutex> lock(k->mu);
    k->grabbed.push_back(list);
    k->cv.notify_all();
    std::vector<int> ids;
    for (auto& r : list)
      ids.push_back(r.id);
    return ids;
  }
  std::vector<int> poll(int timeout_ms) override {
    std::unique_lock<std::mutex> lock(k->mu);
    k->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                   [&] { return !k->presses.empty() || k->woken; });
    k->woken = false;
    std::vector<int> out(k->presses.begin(), k->presses.end());
    k->presses.clear();
    k->cv.notify_all();
    return out;
  }
  void wake() override {
    std::lock_guard<std::mutex> lock(k->mu);
    k->woken = true;
    k->cv.notify_all();
  }
  void let_go(const std::vector<uint32_t>& vks) override {
    std::lock_guard<std::mutex> lock(k->mu);
    k->let_go = vks;
    ++k->let_go_changes;
  }
  std::vector<int> lost() override {
    std::lock_guard<std::mutex> lock(k->mu);
    ++k->lost_reads;
    k->cv.notify_all();
    return {k->lost.begin(), k->lost.end()};
  }
};

// Posted work waits for the test, which plays the main thread.
class PostingApp : public fake::FakeApp {
public:
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs what was posted once count items are there; how many there were.
  size_t run_posted(size_t count) {
    std::vector<std::function<void()>> fns;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, fake::kHang, [&] { return posted_.size() >= count; });
      fns.swap(posted_);
    }
    for (auto& f : fns)
      f();
    return fns.size();
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> posted_;
};

class HotkeyThread : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(brenvo::register_core_commands());
    brenvo::testing::reset_hotkey_slots();
    brenvo::testing::reset_dirudoz_tab();
    brenvo::set_hotkey_grabber_factory([k = keyboard] {
      auto g = std::make_unique<FakeGrabber>();
      g->k = k;
      return std::unique_ptr<platform::HotkeyGrabber>(std::move(g));
    });
    thread = std::thread(brenvo::hotkey_thread, brenvo::hotkey_channel_install());
  }
  void TearDown() override {
    // Dropping the sender ends the thread.
    brenvo::testing::reset_hotkey_slots();
    if (thread.joinable())
      thread.join();
    brenvo::set_hotkey_grabber_factory(nullptr);
    brenvo::testing::reset_dirudoz_tab();
  }

  fake::TempFolders folders;
  std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
  PostingApp app;
  std::thread thread;
};

TEST_F(HotkeyThread, PressesRunTheirActionOnTheMainThreadAndPauseDropsEveryKey) {
  brenvo::apply_hotkeys(brenvo::Prefs{});
  EXPECT_EQ(keyboard->wait_grab([](auto& ids) { return !ids.empty(); }),
            (std::vector<int>{1, 2, 3, 4, 5, 7}));

  // Before the application handle exists a press goes nowhere. A list sent
  // once the press was taken is grabbed only after the press was dealt with.
  keyboard->press(2);
  keyboard->wait_taken();
  brenvo::Prefs p;
  p.keys.uk.enabled = false;
  p.keys.settings.key = "Ctrl+F1";
  brenvo::apply_hotkeys(p);
  EXPECT_EQ(keyboard->wait_grab([](auto& ids) { return ids.size() == 5; }),
            (std::vector<int>{1, 2, 3, 5, 7}));
  brenvo::app_handle_set(&app);
  keyboard->press(3);
  ASSERT_EQ(app.run_posted(1), 1u);
  ASSERT_TRUE(app.window("dirudoz")) << "the code tab's key opens the reference window";
  ASSERT_EQ(app.built.size(), 1u);
  EXPECT_NE(app.built[0].init_script.find("\"koap\""), std::string::npos)
      << app.built[0].init_script;

  auto a = fake::invoke_and_wait(app, "dirudoz_capture_pause", nlohmann::json::object());
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.text, "null");
  EXPECT_TRUE(keyboard->wait_grab([](auto& ids) { return ids.empty(); }).empty());
  EXPECT_TRUE(brenvo::hotkeys_in_force().empty());
  // Until the next list, nothing is grabbed that a press could come from.
  brenvo::apply_hotkeys(brenvo::Prefs{});
  EXPECT_EQ(keyboard->wait_grab([](auto& ids) { return !ids.empty(); }).size(), 6u);
}

const std::string kBadgeLost =
    "Клавиша «Жетон» занята другой программой и не работает: назначьте другую";
const std::string kUkLost =
    "Клавиша «УК РФ» занята другой программой и не работает: назначьте другую";

// The reference window's page, as the hotkey thread's losses reach it.
class LostHotkeys : public HotkeyThread {
protected:
  void SetUp() override {
    HotkeyThread::SetUp();
    brenvo::app_handle_set(&app);
    brenvo::apply_hotkeys(brenvo::Prefs{});
    keyboard->wait_grab([](auto& ids) { return !ids.empty(); });
  }
  // What the page does as soon as it runs: it stores the preferences.
  void page_stores() {
    auto a = fake::invoke_and_wait(
        app, fake::page_call(
                 "dirudoz_set_prefs",
                 {{"prefs", nlohmann::json::parse(brenvo::prefs_compact(brenvo::prefs_load()))}},
                 brenvo::kDirudozLabel));
    ASSERT_TRUE(a.ok) << a;
  }
  void open_page() {
    ASSERT_TRUE(brenvo::open_dirudoz_window(app, "koap"));
    page_stores();
  }
  // Once the hotkey thread took what changed, what it posted is run.
  void settle() {
    keyboard->wait_three_reads();
    app.run_posted(0);
  }
  std::vector<std::string> shown(const std::string& event) {
    std::vector<std::string> texts;
    for (auto& [name, payload] : app.events_copy())
      if (name == event)
        texts.push_back(payload.get<std::string>());
    return texts;
  }
  std::vector<std::string> errors() { return shown("dirudoz:error"); }
};

// A binding another program holds does nothing: the page shown is told
// which at once, as an error.
TEST_F(LostHotkeys, ALostBindingIsToldToThePlayer) {
  ASSERT_NO_FATAL_FAILURE(open_page());
  keyboard->lose(5);
  settle();
  EXPECT_EQ(errors(), (std::vector<std::string>{kBadgeLost}));
  EXPECT_TRUE(shown("dirudoz:toast").empty()) << "told as a success";
}

// Lost at start-up, before any page runs: told once its page runs (a window
// built, before its page stores, cannot hear it), and only once.
TEST_F(LostHotkeys, ALossNoPageHeardIsToldOnceThePageRuns) {
  keyboard->lose(5);
  settle();
  ASSERT_TRUE(brenvo::open_dirudoz_window(app, "koap"));
  EXPECT_TRUE(errors().empty()) << "told before the page runs";
  ASSERT_NO_FATAL_FAILURE(page_stores());
  EXPECT_EQ(errors(), (std::vector<std::string>{kBadgeLost}));
  ASSERT_NO_FATAL_FAILURE(page_stores());
  auto hidden = brenvo::toggle_dirudoz_window(app);
  ASSERT_TRUE(hidden && !*hidden);
  auto shown_again = brenvo::toggle_dirudoz_window(app);
  ASSERT_TRUE(shown_again && *shown_again);
  settle();
  EXPECT_EQ(errors().size(), 1u) << "told more than once";
}

// Lost while the window is hidden: told when it is shown again.
TEST_F(LostHotkeys, ALossWhileHiddenIsToldWhenTheWindowIsShown) {
  ASSERT_NO_FATAL_FAILURE(open_page());
  brenvo::hide_dirudoz_window(app);
  keyboard->lose(4);
  settle();
  EXPECT_TRUE(errors().empty()) << "told to a hidden window";
  auto again = brenvo::toggle_dirudoz_window(app);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(errors(), (std::vector<std::string>{kUkLost}));
}

// Told again only as a new loss: after the grab was taken back, or after
// the binding changed; the same binding stored again is the same loss.
TEST_F(LostHotkeys, ALossIsToldAgainOnlyOnceTakenBackOrRebound) {
  ASSERT_NO_FATAL_FAILURE(open_page());
  keyboard->lose(5);
  settle();
  ASSERT_EQ(errors().size(), 1u);
  brenvo::apply_hotkeys(brenvo::prefs_load());
  settle();
  EXPECT_EQ(errors().size(), 1u) << "the same loss told again";

  keyboard->regain(5);
  settle();
  keyboard->lose(5);
  settle();
  EXPECT_EQ(errors().size(), 2u) << "a loss after the grab was taken back";

  brenvo::Prefs p = brenvo::prefs_load();
  p.keys.badge.key = "F10";
  brenvo::apply_hotkeys(p);
  settle();
  EXPECT_EQ(errors(), std::vector<std::string>(3, kBadgeLost)) << "the new binding is lost too";
}

// The chat's keys come through the same server as the player's, so each send
// lets go every hotkey on a key it types, for as long as it types, and takes
// them back once its last key is out.
TEST_F(HotkeyThread, ChatTypingLetsGoEveryKeyItTypes) {
  struct GameInFront : platform::Desktop {
    std::optional<platform::WindowId> foreground() override { return 7; }
    int pid_of(platform::WindowId) override { return 4242; }
    bool activate(platform::WindowId) override { return true; }
  };
  struct AnyClipboard : platform::Clipboard {
    brenvo::Status set_text(const std::string&) override { return {}; }
    brenvo::Status set_png(const std::string&) override { return {}; }
  };
  // Each key sent is checked against the keys let go at that moment.
  struct CheckedKeys : platform::KeySender {
    std::shared_ptr<FakeKeyboard> k;
    std::vector<std::string> exposed;
    size_t sent = 0;
    size_t send(const std::vector<platform::KeyInput>& keys) override {
      std::lock_guard<std::mutex> lock(k->mu);
      for (auto& key : keys) {
        ++sent;
        if (std::find(k->let_go.begin(), k->let_go.end(), key.vk) == k->let_go.end())
          exposed.push_back(std::to_string(key.vk));
      }
      return keys.size();
    }
  };
  auto clock = std::make_shared<fake::StepClock>();
  brenvo::runtime::set_clock(clock);
  brenvo::Prefs p;
  p.badgeAutoSend = true;
  p.keys.badge.key = "Ctrl+T";
  ASSERT_TRUE(brenvo::prefs_store(p));
  brenvo::apply_hotkeys(p);
  keyboard->wait_grab([](auto& ids) { return !ids.empty(); });
  auto keys = std::make_shared<CheckedKeys>();
  keys->k = keyboard;
  app.manage(std::make_shared<brenvo::ChatDevices>(brenvo::ChatDevices{
      std::make_shared<GameInFront>(), keys, std::make_shared<AnyClipboard>(),
      [](int) { return std::string("GTA5.exe"); }}));

  brenvo::send_text_now(app, "badge");
  brenvo::runtime::set_clock(nullptr);
  EXPECT_EQ(keys->sent, 7u + 2 + 4 + 4 + 2)
      << "the bound T, both Ctrl keys and each key typed let go, T, Ctrl+A, Ctrl+V, Enter";
  EXPECT_TRUE(keys->exposed.empty()) << ::testing::PrintToString(keys->exposed);
  std::lock_guard<std::mutex> lock(keyboard->mu);
  EXPECT_TRUE(keyboard->let_go.empty()) << "the keys were not taken back";
  EXPECT_EQ(keyboard->let_go_changes, 2u);
}

} // namespace
