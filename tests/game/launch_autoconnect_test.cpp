// The automatic connection on an in-memory desktop: the click geometry, the
// window choice, the posted message sequence and the waits, on a fake clock.
#include <gtest/gtest.h>

#include "core/game/launch.h"
#include "fakes/launch_machine.h"

namespace brenvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace platform;

// Checks which window the automatic connection picks, what it posts there and when it gives up.
// The geometry functions are tested with plain numbers; the fixture tests then fill the fake
// machine with processes and windows, run the connection and read back the posted messages, the
// progress events and the diary. A window is tied to a process by id, and a process belongs to the
// client by the folder it runs from, so the tests vary names, folders and windows separately.
TEST(ConnectGeometryTest, ScalesTheFormToTheWindow) {
  // The expected points fit fixed offsets at a width of 1270: the first lies 235 left of the right
  // edge, the others at -115, +58 and +172 from the centre and 20 below the middle. The scale
  // follows the width, 1920 / 1270 = 1.51, so the last x is 960 + 172 * 1.51 = 1220. The narrow
  // rows would come to 0.48 and 0.47 but are held at 0.50.
  struct Case {
    int w, h;
    const char* scale;
    ClickPoint first, host, port, connect;
  } cases[] = {
      {1270, 720, "1.00", {1035, 26}, {520, 380}, {693, 380}, {807, 380}},
      {1920, 1080, "1.51", {1565, 39}, {786, 570}, {1048, 570}, {1220, 570}},
      {610, 450, "0.50", {492, 13}, {247, 235}, {334, 235}, {391, 235}}, // 117.5 rounds up
      {601, 401, "0.50", {483, 13}, {242, 210}, {329, 210}, {386, 210}}, // halves truncate
  };
  for (const auto& c : cases) {
    auto g = connect_geometry(c.w, c.h);
    EXPECT_EQ(scale_text(g.scale), c.scale) << c.w;
    EXPECT_EQ(g.first, c.first) << c.w;
    EXPECT_EQ(g.host, c.host) << c.w;
    EXPECT_EQ(g.port, c.port) << c.w;
    EXPECT_EQ(g.connect, c.connect) << c.w;
  }
}

TEST(ConnectGeometryTest, PositionValuePacksYOverX) {
  EXPECT_EQ(click_lparam(807, 380), (380 << 16) | 807);
  EXPECT_EQ(click_lparam(-1, 2), (2 << 16) | 0xFFFF);                   // x keeps 16 bits only
  EXPECT_EQ(click_lparam(5, 40000), static_cast<int32_t>(0x9C400005u)); // negative as 32 bits
}

struct AutoconnectTest : ::testing::Test {
  fake::LaunchMachine m;
  void ui_processes(int n) {
    for (int i = 0; i < n; ++i)
      m.add_process(50 + i, "ragemp_ui.exe");
  }
  // Keeps the posting order, so a comparison with an expected list also checks the sequence.
  std::vector<fake::Posted> posts_to(WindowId w) {
    std::vector<fake::Posted> out;
    for (auto& p : m.wins->posts())
      if (p.window == w)
        out.push_back(p);
    return out;
  }
};

TEST_F(AutoconnectTest, WindowChoiceWantsAVisibleClientWindowAboveTheMinimum) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(20, "browser.exe", m.folders.root + "/browser");
  EXPECT_EQ(find_largest_client_window_proc(m.rage), std::nullopt);
  // Has the same area as the 800x600 window accepted below, 480000, so it is the width that rules
  // it out; the next one fails on its height.
  m.add_client_window(10, 600, 800);
  m.add_client_window(10, 1280, 400);
  m.add_client_window(10, 1920, 1080, true, false); // invisible
  m.add_client_window(20, 2560, 1440);              // another program's
  EXPECT_EQ(find_largest_client_window_proc(m.rage), std::nullopt);
  auto small = m.add_client_window(10, 800, 600);
  auto large = m.add_client_window(10, 1280, 720);
  auto same = m.add_client_window(10, 720, 1280); // equal area, enumerated first (topmost)
  auto got = find_largest_client_window_proc(m.rage);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, same);
  m.wins->remove(same);
  EXPECT_EQ(find_largest_client_window_proc(m.rage)->id, large);
  m.wins->remove(large);
  EXPECT_EQ(find_largest_client_window_proc(m.rage)->id, small);
}

TEST_F(AutoconnectTest, PostsClicksBackspacesAndTextIntoTheInputSurface) {
  m.add_process(10, "ragemp_v.exe");
  ui_processes(3);
  auto top = m.add_client_window(10);
  auto input = *find_input_child_proc(top);
  // 17 bytes of UTF-8 but eight code points, so eight character messages are expected; the last
  // carries 0x1F600 whole, not as a surrogate pair.
  const std::string host = "игра.рф\xF0\x9F\x98\x80"; // Cyrillic and one non-BMP character
  ASSERT_TRUE(autoconnect_run(m.app, host, 22005, m.rage).ok());

  // Built by hand in the order of the run: 12 messages for four clicks, 114 for 38 backspaces and
  // 13 characters, 139 in all.
  std::vector<fake::Posted> want;
  auto click = [&](ClickPoint p) {
    int64_t lp = click_lparam(p.x, p.y);
    want.push_back({input, kWmMouseMove, 0, lp});
    want.push_back({input, kWmLButtonDown, kMkLButton, lp});
    want.push_back({input, kWmLButtonUp, 0, lp});
  };
  // The fields may hold old text, so each is cleared before typing; one backspace is three
  // messages, 30 of them make 90.
  auto backspaces = [&](int n) {
    for (int i = 0; i < n; ++i)
      for (uint32_t msg : {kWmKeyDown, kWmChar, kWmKeyUp})
        want.push_back({input, msg, kVkBack, 1});
  };
  auto chars = [&](std::initializer_list<uint32_t> cps) {
    for (uint32_t cp : cps)
      want.push_back({input, kWmChar, cp, 1});
  };
  click({1035, 26});
  click({520, 380});
  backspaces(30);
  chars({0x438, 0x433, 0x440, 0x430, '.', 0x440, 0x444, 0x1F600});
  click({693, 380});
  backspaces(8);
  chars({'2', '2', '0', '0', '5'});
  click({807, 380});
  EXPECT_EQ(posts_to(input), want);
  EXPECT_EQ(m.wins->posts().size(), want.size()); // nothing went anywhere else

  EXPECT_EQ(m.stages(), (std::vector<std::string>{"Инициализируем подключение@34",
                                                  "Подключаемся к серверу@46"}));
  EXPECT_EQ(m.progress()[0]["indeterminate"], true);
  EXPECT_FALSE(m.progress()[1].contains("indeterminate"));
  // The whole diary is compared, so an extra or reordered line fails. The window is hidden before
  // the input surface is looked up and before the click is logged.
  EXPECT_EQ(m.diary(), (std::vector<std::string>{
                           "--- заход на " + host + ":22005",
                           "окно 0x400001, размер 1270x720",
                           "прозрачность: было 0x0, ставим 0x800a0, стало 0x800a0, setlong=0x0, "
                           "alpha=true",
                           "процессов интерфейса: 3",
                           "окно ввода: найдено 0x400002",
                           "масштаб интерфейса: 1.00",
                           "нажато Подключиться в 807,380",
                       }));
  // Still fully transparent after the run: posted messages are addressed to a window id and don't
  // need it to be seen.
  EXPECT_EQ(m.wins->get(top).alpha, uint8_t{0});
}

TEST_F(AutoconnectTest, ReportsTheUpdaterOncePerChangeWhileWaiting) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(30, "updater.exe");
  ui_processes(3);
  bool shown = false;
  // Time moves only through the run's own sleeps, so this hook plays the outside world: the
  // updater leaves at 20 s and the window comes at 25 s. The flag keeps later sleeps from adding
  // more windows.
  m.clock->on_sleep = [&](milliseconds t, milliseconds) {
    if (t >= seconds(20))
      m.procs->remove_named("updater.exe");
    if (t >= seconds(25) && !shown) {
      shown = true;
      m.add_client_window(10);
    }
  };
  ASSERT_TRUE(autoconnect_run(m.app, "h", 1, m.rage).ok());
  // Many polls pass in 25 s, yet a stage is sent only when the updater's state changes; the
  // percent may drop, here from 24 to 16.
  EXPECT_EQ(m.stages(), (std::vector<std::string>{
                            "Обновляем RAGE Multiplayer@24", "Запускаем RAGE Multiplayer@16",
                            "Инициализируем подключение@34", "Подключаемся к серверу@46"}));
}

TEST_F(AutoconnectTest, WaitsEndAfterTheirLimits) {
  m.add_process(10, "ragemp_v.exe");
  // No window at all: given up after 180 s.
  auto none = autoconnect_run(m.app, "h", 1, m.rage);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Клиент RAGE MP не ответил");
  EXPECT_EQ(m.diary().back(), "окно клиента не появилось за 180 с");
  EXPECT_GE(m.clock->elapsed(), seconds(180));
  EXPECT_LT(m.clock->elapsed(), seconds(181));

  // Two interface processes only: the connection goes on after 90 s.
  ui_processes(2);
  auto top = m.add_client_window(10);
  // The clock and the diary carry on from the run before, so the second wait is measured as a
  // difference.
  auto before = m.clock->elapsed();
  ASSERT_TRUE(autoconnect_run(m.app, "h", 1, m.rage).ok());
  // The 90 s spent waiting for interface processes come on top of at least 10 s of other waits in
  // the run.
  EXPECT_GE(m.clock->elapsed() - before, seconds(90 + 10));
  auto d = m.diary();
  EXPECT_NE(std::find(d.begin(), d.end(), "процессов интерфейса: 2"), d.end());

  // No input surface: its own text, after the window was hidden.
  m.wins->remove(*find_input_child_proc(top));
  auto no_input = autoconnect_run(m.app, "h", 1, m.rage);
  ASSERT_FALSE(no_input.ok());
  EXPECT_EQ(no_input.error(), "В окне клиента нет окна ввода");
  EXPECT_EQ(m.diary().back(), "окно ввода: нет");
}

// Process 20 has the client's exact name but runs from another folder. Its window must not be
// hidden, which an untouched style of 0 shows, and the run fails because process 10 owns no
// window.
TEST_F(AutoconnectTest, AnotherProgramsBrowserWindowIsNeverTouched) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(20, "ragemp_v.exe", m.folders.root + "/not-the-client");
  ui_processes(3);
  auto foreign = m.add_client_window(20);
  auto r = autoconnect_run(m.app, "h", 1, m.rage);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(m.wins->posts().empty());
  EXPECT_EQ(m.wins->get(foreign).exstyle, 0u);
}

} // namespace
} // namespace brenvo
