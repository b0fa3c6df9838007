// Capture and the category picker on the in-memory shell, with a fake screen
// and desktop and a fixed clock: the picker window, the state machine of the
// hotkey and the commands, and filing a shot.
#include "core/handbook/screenshot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/files.h"
#include "base/png.h"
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

namespace fs = std::filesystem;
using nlohmann::json;
using platform::MonitorRect;

class FakeScreen : public platform::Screen {
public:
  std::vector<MonitorRect> list{{0, 0, 4, 2, true}};
  std::optional<std::string> fail;
  std::vector<MonitorRect> grabbed;
  uint8_t shade = 0; // each capture paints the next shade, so files differ

  std::vector<MonitorRect> monitors() override { return list; }
  brenvo::Result<platform::ScreenPixels> grab(const MonitorRect& m) override {
    grabbed.push_back(m);
    if (fail)
      return brenvo::err(*fail);
    ++shade;
    std::string bgrx;
    for (int i = 0; i < m.width * m.height; ++i)
      bgrx += std::string{char(shade), char(i), char(0x80), char(0)};
    return platform::ScreenPixels{m.width, m.height, bgrx};
  }
};

class FakeDesktop : public platform::Desktop {
public:
  std::optional<platform::WindowId> front = 0x4242;
  std::vector<platform::WindowId> activated;
  std::optional<platform::WindowId> foreground() override { return front; }
  int pid_of(platform::WindowId) override { return 0; }
  bool activate(platform::WindowId w) override {
    activated.push_back(w);
    return true;
  }
};

class Shots : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(brenvo::register_core_commands());
    brenvo::testing::reset_shot_state();
    brenvo::testing::reset_dirudoz_tab();
    brenvo::runtime::set_clock(clock);
    app.manage(std::make_shared<brenvo::ChatDevices>(
        brenvo::ChatDevices{desktop, nullptr, nullptr, {}}));
    brenvo::set_shot_hooks(brenvo::ShotHooks{screen, [] {
                                               std::tm t{};
                                               t.tm_year = 2025 - 1900;
                                               t.tm_mon = 2;
                                               t.tm_mday = 7;
                                               t.tm_hour = 9;
                                               t.tm_min = 5;
                                               t.tm_sec = 3;
                                               return t;
                                             }});
    prefs.screenshot.basePath = base;
    prefs.screenshot.categories = {"Дорога", "Мост"};
    store();
  }
  void TearDown() override {
    brenvo::testing::reset_shot_state();
    brenvo::set_shot_hooks(std::nullopt);
    brenvo::runtime::set_clock(nullptr);
  }
  void store() { ASSERT_TRUE(brenvo::prefs_store(prefs)); }

  // The pending capture's file (a name of each capture's own), or a name
  // that is not there when there is none.
  std::string temp() const {
    const std::string prefix = "temp_" + std::to_string(getpid()) + "_";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        return e.path().string();
    return base + "/" + prefix + "none.png";
  }
  size_t temps() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec))
      n += e.path().filename().string().rfind("temp_", 0) == 0;
    return n;
  }
  // The window ops since the last call, with their labels.
  std::string ops() {
    std::string out;
    auto lines = app.ops->copy();
    for (size_t i = seen_ops; i < lines.size(); ++i)
      out += (out.empty() ? "" : ",") + lines[i];
    seen_ops = lines.size();
    return out;
  }
  std::string events() { return app.take_events(); }
  fake::Answer save(json args) { return fake::invoke_and_wait(app, "dirudoz_screenshot_save", args); }
  // A pending shot as the reference window's capture button makes it.
  void capture() {
    auto a = fake::invoke_and_wait(app, "dirudoz_screenshot_capture");
    ASSERT_TRUE(a.ok) << a;
    ASSERT_TRUE(brenvo::has_pending_shot());
  }
  // Until every capture flow under way has ended, up to the hang bound.
  void wait_flows_ended() {
    const auto until = std::chrono::steady_clock::now() + fake::kAnswerWait;
    while (brenvo::testing::shot_flows_running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  fake::TempFolders folders;
  std::string base = folders.root + "/shots";
  brenvo::Prefs prefs;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<fake::StepClock> clock = std::make_shared<fake::StepClock>();
  fake::FakeApp app;
  size_t seen_ops = 0;
};

TEST(ShotMonitors, NumberingLabelsAndChoice) {
  const std::vector<MonitorRect> two{{0, 0, 2560, 1440, false}, {2560, 0, 1920, 1080, true}};
  EXPECT_EQ(nlohmann::ordered_json(brenvo::monitor_entries(two)).dump(),
            R"([{"index":1,"primary":false,"width":2560,"height":1440,"label":"Монитор 1 — 2560×1440"},)"
            R"({"index":2,"primary":true,"width":1920,"height":1080,"label":"Монитор 2 (Основной) — 1920×1080"}])");
  const std::vector<MonitorRect> no_primary{{0, 0, 800, 600, false}, {800, 0, 640, 480, false}};
  const struct {
    const char* label;
    std::vector<MonitorRect> list;
    uint32_t wanted;
    std::optional<MonitorRect> chosen;
  } cases[] = {
      {"0 is the primary", two, 0, two[1]},
      {"0 and its number agree", two, 2, two[1]},
      {"1 is the first", two, 1, two[0]},
      {"0 without a primary is the first", no_primary, 0, no_primary[0]},
      {"past the last", {two[0]}, 2, std::nullopt},
      {"none at all", {}, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::choose_monitor(c.list, c.wanted), c.chosen) << c.label;
}

TEST(ShotPicker, WindowOfThePartsSize) {
  for (auto [n, h] : {std::pair{0, 188}, {3, 188}, {4, 252}, {7, 316}, {10, 380}}) {
    EXPECT_EQ(brenvo::shot_picker_height(n), h) << n;
    EXPECT_EQ(brenvo::shot_window_config(std::vector<std::string>(n, "x")).height, h) << n;
  }
  auto cfg = brenvo::shot_window_config({"Дорога", "a\"b"});
  EXPECT_EQ(cfg.label, "dirudoz-shot");
  EXPECT_EQ(cfg.title, "Скриншот");
  EXPECT_EQ(cfg.url, "index.html");
  EXPECT_EQ(cfg.width, 680);
  EXPECT_FALSE(cfg.decorations);
  EXPECT_FALSE(cfg.shadow);
  EXPECT_TRUE(cfg.transparent);
  EXPECT_FALSE(cfg.resizable);
  EXPECT_TRUE(cfg.skip_taskbar);
  EXPECT_TRUE(cfg.always_on_top);
  EXPECT_TRUE(cfg.center);
  EXPECT_TRUE(cfg.visible);
  EXPECT_EQ(cfg.init_script,
            R"(window.__DIRUDOZ_SHOT__=true;window.__DIRUDOZ_SHOT_CATS__=["Дорога","a\"b"];)");
}

TEST_F(Shots, HotkeyPicksThenSecondPressCancels) {
  // First press: the task captures and builds the picker.
  std::promise<void> shown;
  std::atomic<bool> once{false};
  app.on_emit = [&](const std::string& e, const json&) {
    if (e == "dirudoz:shot" && !once.exchange(true))
      shown.set_value();
  };
  brenvo::screenshot_hotkey_action(app);
  ASSERT_EQ(shown.get_future().wait_for(fake::kHang), std::future_status::ready);
  EXPECT_EQ(ops(), "create dirudoz-shot,top dirudoz-shot,focus dirudoz-shot");
  EXPECT_EQ(events(), R"(visible=false,shot={"pending":true,"categories":["Дорога","Мост"]})");
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(90)});
  std::string bytes;
  ASSERT_EQ(brenvo::read_whole_file(temp(), bytes), 0);
  auto png = brenvo::png_decode(bytes);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 4u);
  EXPECT_EQ(png->pixels.substr(0, 8), std::string("\x80\x00\x01\xff\x80\x01\x01\xff", 8));

  // Second press: dropped, picker hidden, the game gets the focus back; no
  // reference window, so no reset and no toast.
  brenvo::screenshot_hotkey_action(app);
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(ops(), "hide dirudoz-shot");
  EXPECT_EQ(events(), "");
  EXPECT_EQ(desktop->activated, std::vector<platform::WindowId>{0x4242});

  // A third press reuses the hidden picker, sized for the categories of now.
  prefs.screenshot.categories = {"1", "2", "3", "4"};
  store();
  brenvo::shot_hotkey_flow(app);
  EXPECT_EQ(ops(), "hide dirudoz-shot,size dirudoz-shot,center dirudoz-shot,show dirudoz-shot,"
                   "unminimize dirudoz-shot,top dirudoz-shot,focus dirudoz-shot");
  EXPECT_EQ(app.window("dirudoz-shot")->height, 252);
  EXPECT_EQ(app.built.size(), 1u);
}

// The capture waits for the hidden windows to go: a press meanwhile is the
// second press and cancels it; no picker opens for it, and the next press
// starts afresh.
TEST_F(Shots, PressDuringTheCaptureCancelsIt) {
  app.add_window("dirudoz")->visible = true;
  std::promise<void> settling, pressed, restored, picked;
  auto pressed_f = pressed.get_future();
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds) {
    settling.set_value();
    pressed_f.wait();
  };
  std::atomic<int> shown{0}, reshown{0};
  app.on_emit = [&](const std::string& e, const json& payload) {
    if (e == "dirudoz:visible" && payload == true && reshown++ == 0)
      restored.set_value();
    if (e == "dirudoz:shot" && payload.value("pending", false) && shown++ == 0)
      picked.set_value();
  };
  brenvo::screenshot_hotkey_action(app);
  settling.get_future().wait();
  EXPECT_TRUE(brenvo::has_pending_shot()) << "a capture under way is a shot in progress";
  brenvo::screenshot_hotkey_action(app);
  pressed.set_value();
  ASSERT_EQ(restored.get_future().wait_for(fake::kHang), std::future_status::ready);
  EXPECT_EQ(events(), R"(visible=false,shot={"pending":false,"categories":[]},visible=true)");
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_TRUE(app.built.empty()) << "a picker for a cancelled shot";

  clock->on_sleep = nullptr;
  brenvo::screenshot_hotkey_action(app);
  ASSERT_EQ(picked.get_future().wait_for(fake::kHang), std::future_status::ready);
  EXPECT_TRUE(brenvo::has_pending_shot());
  EXPECT_TRUE(fs::exists(temp()));
  EXPECT_EQ(app.built.size(), 1u);
}

// A press cancels a capture still settling and a third starts another while
// the first is still at work: the first never removes the second's file,
// and the window the first hid comes back when the second's picker ends.
TEST_F(Shots, ACancelledCaptureLeavesTheNextOneAlone) {
  app.add_window("dirudoz")->visible = true;
  std::promise<void> settling, release, picked;
  auto release_f = release.get_future().share();
  std::atomic<int> sleeps{0};
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds) {
    if (sleeps++ == 0) {
      settling.set_value();
      release_f.wait();
    }
  };
  std::atomic<int> shown{0};
  app.on_emit = [&](const std::string& e, const json& payload) {
    if (e == "dirudoz:shot" && payload.value("pending", false) && shown++ == 0)
      picked.set_value();
  };
  brenvo::screenshot_hotkey_action(app);
  settling.get_future().wait();
  brenvo::screenshot_hotkey_action(app); // cancels the first
  brenvo::screenshot_hotkey_action(app); // starts the second
  ASSERT_EQ(picked.get_future().wait_for(fake::kHang), std::future_status::ready);
  const std::string second = temp();
  ASSERT_TRUE(fs::exists(second));
  release.set_value();
  // The first ends: its file is gone and the second's stays.
  const auto end = std::chrono::steady_clock::now() + fake::kHang;
  while (brenvo::testing::shot_flows_running() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(brenvo::testing::shot_flows_running(), 0);
  EXPECT_EQ(temps(), 1u);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(brenvo::has_pending_shot());
  brenvo::screenshot_hotkey_action(app); // the picker's own ending
  EXPECT_FALSE(fs::exists(second));
  EXPECT_NE(events().find("visible=true"), std::string::npos) << events();
}

TEST_F(Shots, PickerEndingsRestoreWhatWasInFront) {
  const struct {
    const char* label;
    bool dirudoz_visible;
    bool fail_build;
    const char* save_ops;
    const char* save_events;
    size_t activations;
  } cases[] = {
      {"hidden reference window: the game gets the focus", false, false, "hide dirudoz-shot",
       R"(shot={"pending":false,"categories":[]},toast="Скриншот сохранён: 07.03.2025 09-05-03.png")",
       1},
      {"visible reference window is shown again", true, false,
       "hide dirudoz-shot,show dirudoz,unminimize dirudoz,top dirudoz,focus dirudoz",
       R"(visible=true,shot={"pending":false,"categories":[]},toast="Скриншот сохранён: 07.03.2025 09-05-03.png")",
       0},
      // The card answers the page that saved; the picker's ending has nothing to undo.
      {"no picker: the reference window offers the categories", false, true, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    brenvo::testing::reset_shot_state();
    fs::remove_all(base);
    if (auto w = app.window("dirudoz-shot")) {
      ASSERT_TRUE(w->destroy());
    }
    desktop->activated.clear();
    auto ref = app.window("dirudoz") ? app.window("dirudoz") : app.add_window("dirudoz");
    ref->visible = c.dirudoz_visible;
    app.fail_create = c.fail_build ? std::optional<std::string>("no window") : std::nullopt;
    ops();
    events();

    brenvo::shot_hotkey_flow(app);
    ASSERT_TRUE(brenvo::has_pending_shot());
    const std::string flow = events();
    if (c.fail_build) {
      EXPECT_NE(ops().find("focus dirudoz"), std::string::npos); // on the shots tab
      EXPECT_EQ(flow, R"(visible=false,tab="shots",visible=true,)"
                      R"(shot={"pending":true,"categories":["Дорога","Мост"]})");
    }
    ops();
    auto a = save(json::object());
    EXPECT_EQ(a.message(), R"("07.03.2025 09-05-03.png")") << a;
    EXPECT_EQ(ops(), c.save_ops);
    EXPECT_EQ(events(), c.save_events);
    EXPECT_EQ(desktop->activated.size(), c.activations);
    EXPECT_TRUE(fs::exists(base + "/07.03.2025 09-05-03.png"));
  }
}

TEST_F(Shots, FailedCaptureOnTheHotkeyIsAnErrorToastOnlyInAVisibleReferenceWindow) {
  screen->list.clear();
  brenvo::shot_hotkey_flow(app);
  EXPECT_EQ(events(), "visible=false");
  app.add_window("dirudoz")->visible = true;
  brenvo::shot_hotkey_flow(app);
  EXPECT_EQ(events(), R"(visible=false,visible=true,error="Монитор не найден")");
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_EQ(app.built.size(), 0u);
}

TEST_F(Shots, CaptureCommandToggles) {
  app.add_window("dirudoz");
  auto a = fake::invoke_and_wait(app, "dirudoz_screenshot_capture");
  EXPECT_EQ(a.message(), R"({"pending":true,"categories":["Дорога","Мост"]})") << a;
  EXPECT_EQ(events(), R"(visible=false,tab="shots",visible=true)");
  EXPECT_TRUE(fs::exists(temp()));
  a = fake::invoke_and_wait(app, "dirudoz_screenshot_capture");
  EXPECT_EQ(a.message(), R"({"pending":false,"categories":[]})") << a;
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_FALSE(brenvo::has_pending_shot());

  const struct {
    const char* label;
    std::vector<MonitorRect> list;
    uint32_t monitor;
    std::optional<std::string> grab_error;
    const char* error;
  } failures[] = {
      {"no such monitor", {{0, 0, 4, 2, true}}, 2, std::nullopt, "Монитор не найден"},
      {"empty monitor", {{0, 0, 0, 2, true}}, 0, std::nullopt, "Некорректный размер монитора"},
      {"the screen's own text", {{0, 0, 4, 2, true}}, 1, "XGetImage failed", "XGetImage failed"},
  };
  for (const auto& f : failures) {
    screen->list = f.list;
    screen->fail = f.grab_error;
    prefs.screenshot.monitor = f.monitor;
    store();
    a = fake::invoke_and_wait(app, "dirudoz_screenshot_capture");
    EXPECT_EQ(a.error(), f.error) << f.label << ": " << a;
    EXPECT_FALSE(brenvo::has_pending_shot()) << f.label;
  }
}

// The tab's button and the hotkey within the settle time: one capture, not
// two; the second ask cancels the first, as a second press of either does,
// and no capture file stays behind.
TEST_F(Shots, ButtonAndHotkeyTogetherMakeOneCapture) {
  app.add_window("dirudoz")->visible = true;
  std::promise<void> settling, pressed;
  std::shared_future<void> pressed_f = pressed.get_future().share();
  std::atomic<int> sleeps{0};
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds) {
    if (sleeps++ == 0) {
      settling.set_value();
      pressed_f.wait();
    }
  };
  auto button = std::async(std::launch::async,
                           [&] { return fake::invoke_and_wait(app, "dirudoz_screenshot_capture"); });
  settling.get_future().wait();
  brenvo::screenshot_hotkey_action(app);
  pressed.set_value();
  const fake::Answer a = button.get();
  wait_flows_ended();
  ASSERT_EQ(brenvo::testing::shot_flows_running(), 0);
  EXPECT_EQ(a.message(), R"({"pending":false,"categories":[]})") << a;
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_TRUE(app.built.empty()) << "a picker for a second capture";
  EXPECT_EQ(temps(), 0u);
  EXPECT_LE(screen->grabbed.size(), 1u);

  // And the other way round: the hotkey's capture settling, then the button.
  clock->on_sleep = nullptr;
  std::promise<void> settling2, pressed2;
  std::shared_future<void> pressed2_f = pressed2.get_future().share();
  sleeps = 0;
  clock->on_sleep = [&](std::chrono::milliseconds, std::chrono::milliseconds) {
    if (sleeps++ == 0) {
      settling2.set_value();
      pressed2_f.wait();
    }
  };
  screen->grabbed.clear();
  brenvo::screenshot_hotkey_action(app);
  settling2.get_future().wait();
  auto b = fake::invoke_and_wait(app, "dirudoz_screenshot_capture");
  pressed2.set_value();
  wait_flows_ended();
  EXPECT_EQ(b.message(), R"({"pending":false,"categories":[]})") << b;
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_TRUE(app.built.empty());
  EXPECT_EQ(temps(), 0u);
}

TEST_F(Shots, SaveFilesUnderTheTrimmedCategoryAndNeverReplaces) {
  app.add_window("dirudoz")->visible = false;
  brenvo::shot_hotkey_flow(app);
  ASSERT_TRUE(brenvo::has_pending_shot());
  events();
  auto a = save({{"folder", "  Дорога  "}});
  EXPECT_EQ(a.message(), R"("Дорога\\07.03.2025 09-05-03.png")") << a;
  EXPECT_EQ(events(), R"(shot={"pending":false,"categories":[]},)"
                      R"(toast="Скриншот сохранён: Дорога\\07.03.2025 09-05-03.png")");
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(save({{"folder", "Дорога"}}).error(), "Снимок не найден");

  // The same second twice more: numbered beside it, the first file untouched.
  std::string first;
  ASSERT_EQ(brenvo::read_whole_file(base + "/Дорога/07.03.2025 09-05-03.png", first), 0);
  for (const char* want : {R"("Дорога\\07.03.2025 09-05-03 (2).png")",
                           R"("Дорога\\07.03.2025 09-05-03 (3).png")"}) {
    capture();
    EXPECT_EQ(save({{"folder", "Дорога"}}).message(), want);
  }
  std::string again;
  ASSERT_EQ(brenvo::read_whole_file(base + "/Дорога/07.03.2025 09-05-03.png", again), 0);
  EXPECT_EQ(again, first);
  capture();
  EXPECT_EQ(save({{"folder", nullptr}}).message(), R"("07.03.2025 09-05-03.png")");
  capture();
  EXPECT_EQ(save({{"folder", " \t"}}).message(), R"("07.03.2025 09-05-03 (2).png")");
}

TEST_F(Shots, RefusedSaveKeepsTheShotForTheNextTry) {
  capture();
  for (const char* name :
       {"a/b", "a\\b", "C:", "a*b", "a?b", "\"", "<", ">", "|", ".", "..", "...", " .. ", "x.",
        "Дорога.", "a\x01b", "\x1f",
        // Names Windows keeps for devices, in any case, with any extension.
        "CON", "nul", "COM1", "AUX", "LPT9", "CON.txt", "PRN ", "con .txt", "Com0", "lpt\u00b2.x",
        // DEL, C1 controls, the line and paragraph separators; hidden names.
        "a\x7f", "a\u0085b", "\u009b", "a\u2028b", "x\u2029y", ".hidden", " .x"}) {
    auto a = save({{"folder", name}});
    EXPECT_EQ(a.error(), "Недопустимые символы в названии") << name << ": " << a;
    EXPECT_TRUE(brenvo::has_pending_shot()) << name;
  }
  EXPECT_FALSE(fs::exists(folders.root + "/07.03.2025 09-05-03.png")); // ".." would be here
  // A file where the category's folder would be: told in Russian, the shot
  // still pending.
  ASSERT_TRUE(brenvo::write_file_atomic(base + "/file", "x"));
  auto a = save({{"folder", "file"}});
  EXPECT_EQ(a.error(), "Не удалось создать папку: на её месте лежит файл") << a;
  EXPECT_TRUE(brenvo::has_pending_shot());
  EXPECT_TRUE(fs::exists(temp()));
  EXPECT_EQ(save({{"folder", "x.y"}}).message(), R"("x.y\\07.03.2025 09-05-03.png")");
  EXPECT_EQ(save({{"folder", 5}}).ok, false);
  // Near the device names but none of them.
  for (const char* name : {"CONSOLE", "COM10", "LPT", "nul-x", "x.con", "Дорога\u00a0Мост"}) {
    capture();
    auto saved = save({{"folder", name}});
    EXPECT_TRUE(saved.ok) << name << ": " << saved;
  }
  for (const auto& e : fs::directory_iterator(base))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// The page's table of names: the page adds a category exactly when the save
// files a shot under it, so both sides run the same rows.
TEST_F(Shots, SaveGivesThePageTableItsVerdicts) {
  std::string text;
  ASSERT_EQ(brenvo::read_whole_file(std::string(BRENVO_SOURCE_DIR) + "/ui/src/shared/category-names.json",
                                    text),
            0);
  const json rows = json::parse(text);
  ASSERT_GT(rows.size(), 50u);
  for (const json& row : rows) {
    const std::string name = row.at("name");
    if (!brenvo::has_pending_shot())
      capture();
    auto a = save({{"folder", name}});
    if (row.at("ok")) {
      EXPECT_TRUE(a.ok) << json(name).dump() << ": " << a;
      // Filed under the name as the page stores it, in its folder.
      if (a.ok && row.contains("as")) {
        const std::string as = row.at("as");
        EXPECT_EQ(json::parse(a.message()).get<std::string>().rfind(as + "\\", 0), 0u)
            << json(name).dump() << ": " << a;
        EXPECT_TRUE(fs::is_directory(base + "/" + as)) << json(name).dump();
      }
    } else {
      EXPECT_EQ(a.error(), row.value("error", "Недопустимые символы в названии"))
          << json(name).dump();
      EXPECT_TRUE(brenvo::has_pending_shot()) << json(name).dump();
    }
  }
}

TEST_F(Shots, SaveNeverFilesThroughALinkOut) {
  const std::string outside = folders.root + "/outside";
  fs::create_directories(outside);
  fs::create_directories(base + "/Дорога");
  fs::create_directory_symlink(outside, base + "/linkcat");
  fs::create_directory_symlink(base + "/Дорога", base + "/inner");
  capture();
  for (const char* name : {"linkcat", "inner"}) {
    auto a = save({{"folder", name}});
    EXPECT_EQ(a.error(), "Не удалось создать папку: на её месте ссылка") << name << ": " << a;
    EXPECT_TRUE(brenvo::has_pending_shot()) << name;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(base + "/Дорога"));
  EXPECT_EQ(save({{"folder", "Дорога"}}).message(), R"("Дорога\\07.03.2025 09-05-03.png")");
}

// Only the file the capture wrote is filed: whatever else takes its place
// is dropped with the shot, and nothing lands in the gallery.
TEST_F(Shots, WhatReplacedTheCaptureIsNeverFiled) {
  const std::function<void(const std::string&)> swaps[] = {
      [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
      [](const std::string& p) { fs::create_directory(p); },
      [this](const std::string& p) {
        ASSERT_TRUE(brenvo::write_file_atomic(folders.root + "/elsewhere.png", "x"));
        fs::create_symlink(folders.root + "/elsewhere.png", p);
      },
  };
  for (const auto& swap : swaps) {
    capture();
    fs::remove(temp());
    swap(temp());
    EXPECT_EQ(save({{"folder", "Дорога"}}).error(), "Снимок не найден");
    EXPECT_FALSE(brenvo::has_pending_shot());
    EXPECT_FALSE(fs::exists(base + "/Дорога/07.03.2025 09-05-03.png"));
    fs::remove(temp());
  }
}

TEST_F(Shots, NothingInFrontIsRememberedToo) {
  // The first shot ends with the reference window shown again, so the
  // window in front then is never given the focus.
  auto ref = app.add_window("dirudoz");
  ref->visible = true;
  brenvo::shot_hotkey_flow(app);
  ASSERT_TRUE(save(json::object()).ok);
  EXPECT_TRUE(desktop->activated.empty());
  // The second is taken with nothing in front and ends with the reference
  // window hidden: the first one's window must not come forward.
  ref->visible = false;
  desktop->front.reset();
  brenvo::shot_hotkey_flow(app);
  ASSERT_TRUE(brenvo::has_pending_shot());
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_screenshot_cancel").message(), "null");
  EXPECT_TRUE(desktop->activated.empty());
}

TEST_F(Shots, ClosingThePickerCancels) {
  brenvo::shot_hotkey_flow(app);
  ASSERT_TRUE(brenvo::has_pending_shot());
  ops();
  auto a = fake::invoke_and_wait(app, fake::page_call("window_close", json::object(),
                                                      "dirudoz-shot"));
  EXPECT_TRUE(a.ok) << a;
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(ops(), "hide dirudoz-shot"); // hidden for the next shot, never destroyed
  EXPECT_EQ(desktop->activated.size(), 1u);
  // Cancel from the reference window's card: nothing pending, nothing to undo.
  capture();
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_screenshot_cancel").message(), "null");
  EXPECT_FALSE(brenvo::has_pending_shot());
  EXPECT_FALSE(fs::exists(temp()));
}

// A capture that could not be written is shown as the write's failure:
// in Russian, never the system's own text.
TEST(ShotWrite, FailuresAreToldInRussian) {
  fake::TempFolders folders;
  fs::create_directories(folders.root + "/taken/inside");
  const std::string bgrx(2 * 2 * 4, '\x40');
  const struct {
    const char* what;
    std::string path;
    int width;
    const char* error;
  } cases[] = {
      {"no folder for it", folders.root + "/gone/shot.png", 2, "Снимок не сохранён: папка не найдена"},
      {"a folder in its place", folders.root + "/taken", 2, "Снимок не сохранён: на месте файла папка"},
      {"no pixels", folders.root + "/shot.png", 0, "Некорректный размер снимка"},
  };
  for (const auto& c : cases) {
    brenvo::Status written = brenvo::write_png(c.path, c.width, 2, bgrx);
    EXPECT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
  }
  EXPECT_TRUE(brenvo::write_png(folders.root + "/shot.png", 2, 2, bgrx).ok());
}

TEST_F(Shots, MonitorsCommandAnswersTheEntries) {
  screen->list = {{0, 0, 1920, 1080, true}};
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_screenshot_monitors").message(),
            R"([{"index":1,"primary":true,"width":1920,"height":1080,"label":"Монитор 1 (Основной) — 1920×1080"}])");
}

} // namespace
