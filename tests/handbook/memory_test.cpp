// The memory cleaner on a fake clock and a fake memory source: levels and
// thresholds, the cooldown, the automatic task's decisions and its ticks,
// and the two commands.
#include "core/handbook/memory.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "fakes/fake_app.h"
#include "fakes/fake_desktop.h"
#include "fakes/invoke.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

using std::chrono::milliseconds;
constexpr uint64_t kMiB = 1 << 20;

// Memory in whole MiB; each trim adds `gain` MiB to what is available.
struct FakeMemory {
  std::mutex mu;
  uint64_t total = 16384, available = 8192;
  int64_t gain = 0;
  int trims = 0;

  MemoryHooks hooks() {
    return MemoryHooks{[this]() -> std::optional<platform::MemoryBytes> {
                         std::lock_guard<std::mutex> lock(mu);
                         return platform::MemoryBytes{total * kMiB, available * kMiB};
                       },
                       [this] {
                         std::lock_guard<std::mutex> lock(mu);
                         ++trims;
                         available = static_cast<uint64_t>(static_cast<int64_t>(available) + gain);
                       }};
  }
  // A load of percent of 10,000 MiB.
  void load(uint32_t percent, int64_t trim_gain) {
    std::lock_guard<std::mutex> lock(mu);
    total = 10000;
    available = 10000 - percent * 100;
    gain = trim_gain;
  }
};

class MemoryTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  std::shared_ptr<fake::StepClock> clock = std::make_shared<fake::StepClock>();
  FakeMemory memory;
  fake::FakeApp app;

  void SetUp() override {
    ASSERT_TRUE(register_core_commands());
    runtime::set_clock(clock);
    set_memory_hooks(memory.hooks());
    memory_mark_clean();
  }
  void TearDown() override {
    set_memory_hooks(std::nullopt);
    runtime::set_clock(nullptr);
  }
  void auto_clean(bool on) {
    Prefs p;
    p.autoMemoryClean = on;
    ASSERT_TRUE(prefs_store(p));
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.events_copy())
      if (event == "dirudoz:toast")
        out.push_back(payload.get<std::string>());
    return out;
  }
};

TEST(MemoryLevels, LevelsAndThresholds) {
  struct Case {
    std::optional<platform::MemoryBytes> bytes;
    uint64_t total, available, used;
    uint32_t percent;
    const char* level;
  } cases[] = {
      {platform::MemoryBytes{100 * kMiB, 51 * kMiB}, 100, 51, 49, 49, "green"},
      {platform::MemoryBytes{100 * kMiB, 50 * kMiB}, 100, 50, 50, 50, "blue"},
      {platform::MemoryBytes{100 * kMiB, 31 * kMiB}, 100, 31, 69, 69, "blue"},
      {platform::MemoryBytes{100 * kMiB, 30 * kMiB}, 100, 30, 70, 70, "yellow"},
      {platform::MemoryBytes{100 * kMiB, 16 * kMiB}, 100, 16, 84, 84, "yellow"},
      {platform::MemoryBytes{100 * kMiB, 15 * kMiB}, 100, 15, 85, 85, "red"},
      {platform::MemoryBytes{16384 * kMiB, 8192 * kMiB}, 16384, 8192, 8192, 50, "blue"},
      // MiB are truncated: 2.9 of 3 in use is 66 %, not 96 %.
      {platform::MemoryBytes{3 * kMiB + kMiB - 1, kMiB + kMiB / 10}, 3, 1, 2, 66, "blue"},
      {platform::MemoryBytes{kMiB - 1, 0}, 0, 0, 0, 0, "green"},
      {platform::MemoryBytes{100 * kMiB, 200 * kMiB}, 100, 200, 0, 0, "green"},
      {std::nullopt, 0, 0, 0, 0, "green"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total << "/" << c.available);
    EXPECT_EQ(memory_info_from(c.bytes, 7),
              (MemoryInfo{c.total, c.available, c.used, c.percent, c.level, 7}));
  }
}

TEST_F(MemoryTest, NextCheckCountsDownOnlyWithTheSwitchOn) {
  auto_clean(true);
  EXPECT_EQ(memory_status().nextCheckMs, 300000u);
  clock->sleep_for(milliseconds(120001));
  EXPECT_EQ(memory_status().nextCheckMs, 179999u);
  clock->sleep_for(milliseconds(180000));
  EXPECT_EQ(memory_status().nextCheckMs, 0u);
  auto_clean(false);
  memory_mark_clean();
  EXPECT_EQ(memory_status().nextCheckMs, 0u);
}

TEST_F(MemoryTest, AutomaticTickDecisions) {
  struct Case {
    const char* what;
    bool on;
    milliseconds since_mark;
    uint32_t load;
    int64_t gain;
    int trims;
    std::vector<std::string> toasts;
    uint64_t next_check_after;
  } cases[] = {
      {"switch off", false, milliseconds(400000), 90, 500, 0, {}, 0},
      {"cooldown running", true, milliseconds(299999), 90, 500, 0, {}, 1},
      // The check restarts the cooldown even when it cleans nothing.
      {"load 69 %", true, milliseconds(300000), 69, 500, 0, {}, 300000},
      {"load 70 %, 1 MiB freed", true, milliseconds(300000), 70, 1, 1,
       {"Память автоматически очищена. Свободно: 3001 МБ (+1 МБ)"}, 299500},
      {"load 85 %, nothing freed", true, milliseconds(300000), 85, 0, 1, {}, 299500},
      {"load 95 %, less available", true, milliseconds(300000), 95, -20, 1, {}, 299500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto_clean(c.on);
    memory.load(c.load, c.gain);
    memory.trims = 0;
    memory_mark_clean();
    clock->sleep_for(c.since_mark);
    fake::FakeApp fresh;
    int asked = 0; // twice a tick: before and after its wait
    memory_auto_clean_run(fresh, [&asked] { return asked++ < 2; });
    EXPECT_EQ(memory.trims, c.trims);
    std::vector<std::string> shown;
    for (const auto& [event, payload] : fresh.events_copy())
      if (event == "dirudoz:toast")
        shown.push_back(payload.get<std::string>());
    EXPECT_EQ(shown, c.toasts);
    auto_clean(true);
    EXPECT_EQ(memory_cooldown_ms(), c.next_check_after);
  }
}

TEST_F(MemoryTest, LoopTicksEverySecondAndChecksEveryFiveMinutes) {
  auto_clean(true);
  memory.load(75, 100);
  memory_auto_clean_run(app, [&] { return clock->elapsed() <= milliseconds(600000); });
  // Ticks at 0 s .. 600 s: checks at 300 s and 600 s, each cleaning.
  EXPECT_EQ(memory.trims, 2);
  EXPECT_EQ(toasts(), (std::vector<std::string>{
                          "Память автоматически очищена. Свободно: 2600 МБ (+100 МБ)",
                          "Память автоматически очищена. Свободно: 2700 МБ (+100 МБ)"}));
  // The first tick at once, then one a second; the 500 ms a cleaning waits
  // are taken out of the next second, not added to it.
  auto sleeps = clock->sleeps();
  ASSERT_EQ(sleeps.size(), 602u);
  EXPECT_EQ(sleeps[299], milliseconds(1000));
  EXPECT_EQ(sleeps[300], milliseconds(500)); // the cleaning at 300 s
  EXPECT_EQ(sleeps[301], milliseconds(500)); // then the rest of that second
  EXPECT_EQ(sleeps[302], milliseconds(1000));
  EXPECT_EQ(clock->elapsed(), milliseconds(600500));
}

// The task lives as long as the application's handle: a set-up torn down
// (as tests do) ends it instead of leaving it on a gone application.
TEST_F(MemoryTest, TaskEndsWithItsApplicationsHandle) {
  testing::reset_hotkey_slots();
  app_handle_set(&app);
  std::thread task([this] { memory_auto_clean_loop(app); });
  while (clock->sleeps().size() < 3) // it ticks
    std::this_thread::yield();
  testing::reset_hotkey_slots();
  task.join();
  EXPECT_EQ(app_handle(), nullptr);
}

TEST_F(MemoryTest, Commands) {
  auto_clean(true);
  memory.load(72, -3);
  auto info = fake::invoke_and_wait(app, "dirudoz_memory_info", {}, fake::kAtOnce);
  EXPECT_EQ(info.pair(),
            std::make_pair(true, std::string(R"({"total":10000,"available":2800,"used":7200,)"
                                             R"("usedPercent":72,"level":"yellow","nextCheckMs":300000})")));
  clock->sleep_for(milliseconds(100000));
  // A cleaning may leave less available than before; it restarts the cooldown.
  auto clean = fake::invoke_and_wait(app, "dirudoz_memory_clean");
  EXPECT_EQ(clean.pair(),
            std::make_pair(true, std::string(R"({"info":{"total":10000,"available":2797,"used":7203,)"
                                             R"("usedPercent":72,"level":"yellow","nextCheckMs":300000},)"
                                             R"("freed":-3})")));
  EXPECT_EQ(memory.trims, 1);
  EXPECT_EQ(clock->sleeps().back(), milliseconds(500));
  auto_clean(false);
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_memory_info", {}, fake::kAtOnce).text,
            R"({"total":10000,"available":2797,"used":7203,"usedPercent":72,"level":"yellow",)"
            R"("nextCheckMs":0})");
}

} // namespace
} // namespace brenvo
