// The start-up monitor on a fake clock: download figures, the speed, the
// waiting notes, its three ends and the hiding of the client's windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/game/launch.h"
#include "fakes/launch_machine.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr uint64_t MB = 1000 * 1000;

TEST(MonitorFiguresTest, PercentAndTotalFromTheSnapshot) {
  struct Case {
    uint64_t total, baseline, bytes;
    uint64_t done, expected;
    double pct;
    bool indeterminate;
  } cases[] = {
      {100 * MB, 40 * MB, 70 * MB, 30 * MB, 60 * MB, 71, false},
      {0, 40 * MB, 70 * MB, 30 * MB, 0, 62, true},                  // no total
      {40 * MB, 40 * MB, 41 * MB, 1 * MB, 0, 62, true},             // total not above the baseline
      {100 * MB, 40 * MB, 200 * MB, 160 * MB, 160 * MB, 90, false}, // beyond the total
      {100 * MB, 40 * MB, 10 * MB, 0, 60 * MB, 52, false}, // below the baseline: nothing done
  };
  for (const auto& c : cases) {
    ClientFilesSnapshot s;
    s.total = c.total;
    s.baseline = c.baseline;
    s.bytes = c.bytes;
    s.speed = 7;
    auto f = download_figures(s);
    EXPECT_EQ(f.done, c.done) << c.bytes;
    EXPECT_EQ(f.expected, c.expected) << c.bytes;
    auto p = download_progress(f);
    EXPECT_EQ(p.stage, "Скачиваем недостающие файлы");
    EXPECT_DOUBLE_EQ(p.pct, c.pct) << c.bytes;
    EXPECT_EQ(p.doneBytes, c.done);
    EXPECT_EQ(p.speed, 7.0);
    EXPECT_EQ(p.indeterminate.has_value(), c.indeterminate) << c.bytes;
    EXPECT_EQ(p.totalBytes.has_value(), !c.indeterminate) << c.bytes;
    if (p.totalBytes) {
      EXPECT_EQ(*p.totalBytes, c.expected);
    }
  }
  // The operand order of the percent: done / expected first, then times 38.
  ClientFilesSnapshot s;
  s.total = 3;
  s.bytes = 1;
  EXPECT_EQ(download_progress(download_figures(s)).pct, 52 + 1.0 / 3.0 * 38);
}

TEST(MonitorFiguresTest, SpeedSmoothsCapsAndDecays) {
  EXPECT_EQ(next_speed(0, 0, 1000, 2.0), 500.0);
  EXPECT_EQ(next_speed(1000, 0, 1000, 1.0), 0.45 * 1000 + 0.55 * 1000);
  EXPECT_EQ(next_speed(0, 0, uint64_t{1} << 40, 1.0), 314572800.0);
  double v = 100000;
  std::vector<double> seq;
  for (int i = 0; i < 5; ++i)
    seq.push_back(v = next_speed(v, 10, 10, 1.0));
  EXPECT_EQ(seq, (std::vector<double>{70000, 49000, 34300, 24010, 0}));
}

struct MonitorTest : ::testing::Test {
  fake::LaunchMachine m;
  CancelToken token = std::make_shared<std::atomic<bool>>(false);
  std::string folder_host() { return m.rage_host + "/client_resources"; }
  void grow(const std::string& name, size_t n) {
    fs::create_directories(folder_host());
    fake::write_file(folder_host() + "/" + name, std::string(n, 'x'));
  }
  std::vector<nlohmann::json> of_stage(const std::string& stage) {
    std::vector<nlohmann::json> out;
    for (auto& e : m.progress())
      if (e["stage"] == stage)
        out.push_back(e);
    return out;
  }
};

TEST_F(MonitorTest, WithoutTheFolderSendsNotesAboutOnceASecond) {
  m.add_process(30, "ragemp_update.exe");
  m.clock->on_sleep = [&](milliseconds t, milliseconds) {
    if (t >= milliseconds(2500))
      m.procs->remove_named("ragemp_update.exe");
    if (t >= seconds(5))
      token->store(true);
  };
  EXPECT_FALSE(watch_game_start(m.app, m.rage, 0, std::nullopt, token));
  auto notes = of_stage("Ожидаем запуск игры");
  ASSERT_EQ(notes.size(), 5u); // the start, then one at each tick a second after the last
  EXPECT_EQ(notes[0], nlohmann::json::parse(R"({"stage":"Ожидаем запуск игры","pct":52.0})"));
  std::vector<std::string> texts;
  for (size_t i = 1; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].size(), 3u); // stage, pct, note
    texts.push_back(notes[i]["note"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Клиент обновляется · 1 с", "Клиент обновляется · 2 с",
                                             "Клиент готовит файлы сервера · 3 с",
                                             "Клиент готовит файлы сервера · 4 с"}));
  EXPECT_TRUE(of_stage("Скачиваем недостающие файлы").empty());
}

TEST_F(MonitorTest, TakesThePreStartCountAndReportsEveryMeasurementAfterGrowth) {
  grow("a", 5000);
  // The pre-start count is taken over, not measured again: the 4000 bytes
  // written since then count as downloaded.
  PreStartSnapshot pre{"C:\\RAGEMP\\\\client_resources", 1000};
  m.clock->on_sleep = [&](milliseconds t, milliseconds) {
    if (t >= seconds(6) && m.procs->list.empty())
      m.add_process(99, "GTA5.exe", m.folders.root + "/gta");
  };
  EXPECT_TRUE(watch_game_start(m.app, m.rage, 0, pre, token));
  auto reports = of_stage("Скачиваем недостающие файлы");
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0]["doneBytes"], 4000);
  EXPECT_EQ(reports[0]["pct"], 62.0);
  EXPECT_EQ(reports[0]["indeterminate"], true);
  EXPECT_GT(reports[0]["speed"].get<double>(), 0);
  // The folder stands still: the speed decays, the reports go on, no notes.
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i]["doneBytes"], 4000);
    EXPECT_LT(reports[i]["speed"].get<double>(), reports[i - 1]["speed"].get<double>() + 1e-9);
  }
  EXPECT_EQ(of_stage("Ожидаем запуск игры").size(), 1u);
  // The game was seen at the next tick: the last event is a download report
  // measured before it.
  EXPECT_EQ(m.progress().back()["stage"], "Скачиваем недостающие файлы");
}

TEST_F(MonitorTest, AnyGrowthStartsReportsWithTheServersTotal) {
  grow("a", 1000);
  m.clock->on_sleep = [&](milliseconds t, milliseconds) {
    if (t >= milliseconds(1500) && !fs::exists(folder_host() + "/b"))
      grow("b", 1); // one byte is enough
    if (t >= seconds(4))
      token->store(true);
  };
  EXPECT_FALSE(watch_game_start(m.app, m.rage, 1000 + 100, std::nullopt, token));
  auto reports = of_stage("Скачиваем недостающие файлы");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0]["doneBytes"], 1);
  EXPECT_EQ(reports[0]["totalBytes"], 100);
  EXPECT_DOUBLE_EQ(reports[0]["pct"].get<double>(), 52 + 1.0 / 100 * 38);
}

TEST_F(MonitorTest, EndsAtTheDeadlineOrTheToken) {
  EXPECT_FALSE(watch_game_start(m.app, m.rage, 0, std::nullopt, token));
  EXPECT_GE(m.clock->elapsed(), seconds(300));
  EXPECT_LT(m.clock->elapsed(), seconds(301));

  token->store(true);
  auto before = m.clock->elapsed();
  EXPECT_FALSE(watch_game_start(m.app, m.rage, 0, std::nullopt, token));
  EXPECT_EQ(m.clock->elapsed(), before); // the first tick already saw it
}

TEST_F(MonitorTest, HidesTheClientsWindowsOnly) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(11, "ragemp_ui.exe");
  m.add_process(12, "ragemp_ui.exe", m.folders.root + "/other");
  auto main = m.add_client_window(10);
  auto ui = m.wins->add_top("Chrome_WidgetWin_0", true, 100, 100, 11);
  auto foreign = m.wins->add_top("Chrome_WidgetWin_0", true, 100, 100, 12);
  auto unowned = m.wins->add_top("Chrome_WidgetWin_0", true, 100, 100, 0);
  m.add_process(99, "GTA5.exe", m.folders.root + "/gta"); // ends at the first tick
  EXPECT_TRUE(watch_game_start(m.app, m.rage, 0, std::nullopt, token));
  EXPECT_EQ(m.wins->get(main).alpha, uint8_t{0});
  EXPECT_EQ(m.wins->get(ui).alpha, uint8_t{0});
  EXPECT_EQ(m.wins->get(foreign).exstyle, 0u);
  EXPECT_EQ(m.wins->get(unowned).exstyle, 0u);
}

} // namespace
} // namespace brenvo
