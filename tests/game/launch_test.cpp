// The launch sequence: its checks and failure texts, the hung clients, the
// cancel points and the window restoring on an in-memory desktop with a fake
// clock; then one real run under Xvfb with the fake client.
#include "core/game/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/settings.h"
#include "fakes/game_server.h"
#include "fakes/gtk_control.h"
#include "fakes/invoke.h"
#include "fakes/launch_machine.h"
#include "platform/elevation.h"
#include "platform/registry.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// This runs while statics are initialised, before main, so the variable is set before a test makes
// a request to the fake server on 127.0.0.1. The last argument 0 keeps a NO_PROXY the environment
// already has, and setenv still returns 0 then.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
const std::string kFakeClient = std::string(BRENVO_BIN_DIR) + "/fake-rage_client";
const std::string kGta = "C:\\Games\\GTA";
const char* kNotStarted = "Игра не запустилась — попробуйте подключиться через окно RAGE MP";

// A key that cannot be opened reads as nullopt, so the checks test can take nullopt as "nothing
// was written" without the key having to exist.
std::optional<std::string> launch_value(const char* name) {
  auto key = platform::reg_open_key(platform::RegRoot::CurrentUser, "Software\\RAGE-MP",
                                    platform::kRegRead);
  if (!key)
    return std::nullopt;
  return platform::reg_read_text(*key.value, name);
}

// Stored folders C:\Games\GTA and C:\RAGEMP, with the files asked for.
void prepare(fake::LaunchMachine& m, bool gta, const char* client_file) {
  Settings s;
  s.gtaPath = kGta;
  s.ragePath = m.rage;
  // ASSERT in a void helper returns from the helper alone. The calling test goes on, marked as
  // failed, without the game and client files below.
  ASSERT_TRUE(settings_save(s).ok());
  // The path is stored either way. With gta false it names a folder without GTA5.exe, which is how
  // the "no game" row comes about.
  if (gta)
    fake::write_file(m.root + "/drive_c/Games/GTA/GTA5.exe", "MZ");
  // A null client_file leaves the client's folder without a program, though ragePath still points
  // at it.
  if (client_file)
    fake::write_file(m.rage_host + "/" + client_file, "MZ");
}

// Fixture for launches on the in-memory machine. A test lays out the files with machine(), says
// how the started client acts with client_behaves() or its own on_start, then calls
// play_launch_task, which returns when the launch is over, so the checks after it need no waiting.
struct LaunchTest : ::testing::Test {
  fake::LaunchMachine m;
  // The size answer is zero bytes unless a test sets another; the happy path replaces it with a
  // 404.
  fake::GameServer server{200, R"({"bytes":0})"};
  CancelToken token = std::make_shared<std::atomic<bool>>(false);
  // Initialised from m.root, so it must stay declared after m: members are built in declaration
  // order.
  std::string gta_host = m.root + "/drive_c/Games/GTA";

  void SetUp() override {
    // The server picks its port at run time, so the override is built from it here rather than
    // written as a constant.
    set_test_endpoints("{\"launcherAssetsPort\":" + std::to_string(server.port()) + "}");
    platform::set_elevated_override(true);
  }
  void TearDown() override {
    // Both overrides live outside the fixture and would otherwise reach the next test, which may
    // need another elevation or port.
    platform::set_elevated_override(std::nullopt);
    set_test_endpoints(std::nullopt);
  }
  void machine(bool gta, const char* client_file) { prepare(m, gta, client_file); }
  // The started client brings its window, input surface and interface
  // processes; the Connect click makes the game start unless told otherwise.
  void client_behaves(bool game_starts = true) {
    // Nothing of the client exists before the launch starts it. Pid 100 then owns the window and
    // 101 to 103 are the interface processes, so a launch that looked for the window too early
    // would find none.
    m.procs->on_start = [this] {
      m.add_process(100, "ragemp_v.exe");
      for (int i = 0; i < 3; ++i)
        m.add_process(101 + i, "ragemp_ui.exe");
      m.add_client_window(100);
    };
    // Just the button press at 807,380 starts the game; other posted messages and clicks elsewhere
    // add no process. A launch that clicks the wrong place therefore never reaches the final
    // stage.
    m.wins->on_post = [this, game_starts](const fake::Posted& p) {
      if (game_starts && p.message == platform::kWmLButtonDown &&
          p.lparam == click_lparam(807, 380))
        m.add_process(200, "GTA5.exe", gta_host);
    };
  }
  // True when the window can be found again, its extended style is back to 0 and it was shown. A
  // missing window gives false instead of reading through an empty optional.
  bool client_window_restored() {
    auto w = find_client_window(m.rage);
    return w && m.wins->get(*w).exstyle == 0 && m.wins->get(*w).shown > 0;
  }
};

TEST(LaunchChecksTest, ChecksComeBeforeAnyWrite) {
  // One row per failing check, and the rows also fix their order: with neither program found the
  // RAGE MP text wins over the GTA one. In the last row updater.exe is enough for the folder to
  // count as found, but not for the launch.
  struct Case {
    const char* name;
    bool elevated, gta;
    const char* client_file;
    const char* text;
  } cases[] = {
      {"not elevated", false, true, "ragemp_v.exe",
       "Нужны права администратора — их требует сам RAGE MP. Закройте лаунчер, откройте заново и "
       "разрешите запрос Windows"},
      {"neither found", true, false, nullptr, "RAGE MP не найден — нужна установка"},
      {"no game", true, false, "ragemp_v.exe", "GTA V не найдена — укажите папку в настройках"},
      {"only the updater", true, true, "updater.exe", "В папке RAGE MP нет ragemp_v.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LaunchMachine m; // a machine of its own per case
    platform::set_elevated_override(c.elevated);
    prepare(m, c.gta, c.client_file);
    // The null token stands for a launch nobody can cancel; the task has to accept it.
    play_launch_task(m.app, "127.0.0.1", 22005, nullptr);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the override for later ones.
    platform::set_elevated_override(std::nullopt);
    auto ev = m.progress();
    // Exactly two events: the opening stage, then the failure, which carries its text both as
    // stage and as error with pct back at 0.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], nlohmann::json::parse(
                         R"({"stage":"Проверка клиента","pct":8.0,"indeterminate":true})"));
    EXPECT_EQ(ev[1], (nlohmann::json{{"stage", c.text}, {"pct", 0.0}, {"error", c.text}}));
    // From here the row checks that a refused launch left no trace: no diary line, no launch.ip
    // value, no started process.
    EXPECT_TRUE(m.diary().empty());
    EXPECT_EQ(launch_value("launch.ip"), std::nullopt);
    EXPECT_TRUE(m.procs->started.empty());
  }
}

TEST_F(LaunchTest, HappyPathEndsHungClientsOfTheFolderAndStartsTheGame) {
  machine(true, "ragemp_v.exe");
  // The size request is answered with an error status, yet the launch must still run to the end.
  // The body's 5 bytes must not show up as a download stage in the list below.
  server.set_answer(404, R"({"bytes":5})");
  m.add_process(10, "ragemp_ui.exe");
  m.add_process(11, "ragemp_ui.exe");
  // The upper-case name checks that client processes are matched without regard to case: 12 is
  // expected among the ended ones.
  m.add_process(12, "RAGEMP_V.EXE");
  // A client program's name but another folder, so 13 has to survive. The expected list is 10, 11,
  // 12.
  m.add_process(13, "updater.exe", m.folders.root + "/other-program");
  client_behaves();
  std::vector<std::string> order; // what happened around the pause
  // The second argument is the length of the pause. Just the two-second one is noted, so the
  // shorter pauses of the launch do not clutter the order.
  m.clock->on_sleep = [&](milliseconds, milliseconds d) {
    if (d == seconds(2))
      order.push_back("pause");
  };
  // Wraps the handler that client_behaves installed, so this must come after that call; otherwise
  // the client would start without its window.
  auto on_start = m.procs->on_start;
  m.procs->on_start = [&] {
    order.push_back("start");
    on_start();
  };
  play_launch_task(m.app, "127.0.0.1", 22005, token);

  EXPECT_EQ(m.procs->terminated, (std::vector<int>{10, 11, 12}));
  // The pause lies between ending the old client and starting the new one. The list also shows
  // there is one such pause and one start.
  EXPECT_EQ(order, (std::vector<std::string>{"pause", "start"}));
  ASSERT_EQ(m.procs->started.size(), 1u);
  EXPECT_EQ(m.procs->started[0].first, m.rage_host + "/ragemp_v.exe");
  EXPECT_EQ(m.procs->started[0].second, m.rage_host);
  // The full list in order: a missing, repeated or extra stage fails the test, and the percentages
  // rise from 8 to 100.
  EXPECT_EQ(m.stages(), (std::vector<std::string>{
                            "Проверка клиента@8", "Запускаем RAGE Multiplayer@16",
                            "Инициализируем подключение@34", "Подключаемся к серверу@46",
                            "Ожидаем запуск игры@52", "Запускаем GTA 5@96", "Игра запущена@100"}));
  EXPECT_EQ(m.progress().back(),
            nlohmann::json::parse(R"({"stage":"Игра запущена","pct":100.0,"started":true})"));
  auto d = m.diary();
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d[0], "игра: C:\\Games\\GTA (источник manual), RAGE MP: C:\\RAGEMP");
  EXPECT_EQ(d[1], "закрыли зависший клиент: процессов 3");
  EXPECT_EQ(d[2], "--- заход на 127.0.0.1:22005");
  EXPECT_EQ(launch_value("launch.ip"), "127.0.0.1");
  EXPECT_EQ(launch_value("launch.port"), "22005");
  // One request for the whole launch: the 404 is not tried again.
  EXPECT_EQ(server.requests(), 1);
  // Success leaves the client hidden.
  EXPECT_EQ(m.wins->get(*find_client_window(m.rage)).alpha, uint8_t{0});
}

// Pid 10 is the same kind of leftover the happy path ends. Here a game process is running, so it
// must stay. The odd spelling of the game's name checks the match without regard to case.
TEST_F(LaunchTest, RunningGameSparesEveryClientProcess) {
  machine(true, "ragemp_v.exe");
  m.add_process(10, "ragemp_ui.exe");
  m.add_process(5, "gta5_enhanced.EXE", gta_host);
  // The click need not start a game, as one is there already.
  client_behaves(false);
  play_launch_task(m.app, "127.0.0.1", 22005, token);
  EXPECT_TRUE(m.procs->terminated.empty());
  for (auto& line : m.diary())
    EXPECT_EQ(line.find("закрыли"), std::string::npos) << line;
  EXPECT_EQ(m.stages().back(), "Игра запущена@100"); // seen at the monitor's first tick
}

// A token set before the wait for the game leaves no failure event: 46 stays the last stage and 52
// never comes. A cancel during the wait, in the next test, does report an error.
TEST_F(LaunchTest, CancelDuringTheConnectionEndsSilentlyWithTheWindowBack) {
  machine(true, "ragemp_v.exe");
  client_behaves(false);
  auto post = m.wins->on_post;
  // The wrapped handler runs first, then the token is set, so the cancel falls on the first
  // message posted to the window. The click in the last diary line shows the remaining input was
  // still sent.
  m.wins->on_post = [&](const fake::Posted& p) {
    post(p);
    token->store(true); // the connection runs on to its end anyway
  };
  play_launch_task(m.app, "127.0.0.1", 22005, token);
  EXPECT_EQ(m.stages().back(), "Подключаемся к серверу@46");
  EXPECT_EQ(m.diary().back(), "нажато Подключиться в 807,380");
  EXPECT_TRUE(client_window_restored());
}

TEST_F(LaunchTest, CancelDuringTheWaitRestoresAndFails) {
  machine(true, "ragemp_v.exe");
  client_behaves(false);
  // Set by the 600 ms pause. Without it an earlier 400 ms pause could set the token before the
  // wait had begun, and the test would check the other cancel point.
  bool waiting = false;
  m.clock->on_sleep = [&](milliseconds, milliseconds d) {
    // The connection's last pause is 600 ms; the monitor's ticks are 400 ms.
    if (d == milliseconds(600))
      waiting = true;
    else if (waiting && d == milliseconds(400))
      token->store(true);
  };
  play_launch_task(m.app, "127.0.0.1", 22005, token);
  auto s = m.stages();
  // Guards the unsigned subtraction below: with fewer than two stages the index would wrap.
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], "Ожидаем запуск игры@52");
  EXPECT_EQ(m.progress().back()["error"], kNotStarted);
  EXPECT_TRUE(client_window_restored());
}

TEST_F(LaunchTest, ConnectionFailureShowsTheWindowAgain) {
  machine(true, "ragemp_v.exe");
  // A client whose window has no input surface, so the connection fails with its own text after
  // the window was already hidden.
  m.procs->on_start = [this] {
    m.add_process(100, "ragemp_v.exe");
    m.add_client_window(100, 1270, 720, /*input=*/false);
  };
  play_launch_task(m.app, "127.0.0.1", 22005, token);
  EXPECT_EQ(m.progress().back()["error"], "В окне клиента нет окна ввода");
  EXPECT_TRUE(client_window_restored());
}

TEST_F(LaunchTest, ClientThatCannotStartGivesTheSystemsText) {
  machine(true, nullptr);
  // The file exists, so the launch's own checks pass and the failure comes from the system's
  // start.
  fake::write_file(m.rage_host + "/ragemp_v.exe", "not a program");
  ::chmod((m.rage_host + "/ragemp_v.exe").c_str(), 0644);
  platform::set_processes_override(nullptr); // the real start
  play_launch_task(m.app, "127.0.0.1", 22005, token);
  auto last = m.progress().back();
  std::string text = last["error"];
  // rfind with position 0 is a prefix test. The rest of the text comes from the system, so just
  // the error number is checked: 13 is EACCES on Linux, given for a file without the execute bit.
  EXPECT_EQ(text.rfind("Не удалось запустить клиент: ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error 13)"), std::string::npos) << text;
}

TEST(PlayLaunchCommandTest, StartsTheLaunchAsItsJob) {
  fake::LaunchMachine m;
  platform::set_elevated_override(false); // the shortest launch: two events
  EXPECT_TRUE(register_core_commands());
  // The state is handed to the app before the command is invoked, as the launch command is run
  // through the app alone.
  m.app.manage(std::make_shared<Flags>());
  auto answer =
      fake::invoke_and_wait(m.app, "play_launch", {{"host", "127.0.0.1"}, {"port", 22005}});
  ASSERT_TRUE(answer.handled);
  // The command answers without the launch's result, and the launch may still be running then, so
  // its two events are polled for until a time limit.
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (m.progress().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(10));
  // Put back after the wait: the job reads the elevation itself and could otherwise see the real
  // one.
  platform::set_elevated_override(std::nullopt);
  EXPECT_EQ(answer.pair(), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(m.stages().size(), 2u);
}

// ---- One real launch: X11 windows, /proc, real time ----------------------

// Ends what the run left behind: every process running from the temporary tree.
void end_processes_under(const std::string& root) {
  auto& procs = platform::processes();
  // At most 50 rounds with 50 ms between them, about 2.5 seconds, so a process that will not end
  // cannot hang the test run.
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    // The slash after root keeps a neighbour apart: /tmp/a must not match /tmp/ab/x. A failed
    // snapshot counts as an empty list.
    for (auto& p : procs.snapshot().value_or(std::vector<platform::ProcessInfo>{}))
      if (p.exe.rfind(root + "/", 0) == 0) {
        any = true;
        procs.terminate(p.pid, p.exe);
      }
    // One round without a match ends the work. After a round that ended something the list is read
    // again, as a process may take a moment to go.
    if (!any)
      return;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Reads the client's log, one JSON value per line. A missing file gives an empty list, which the
// test reports through its own assertion.
std::vector<nlohmann::json> client_log(const std::string& folder) {
  std::vector<nlohmann::json> out;
  std::string text = fake::file_exists(folder + "/fake_client.log")
                         ? fake::read_file(folder + "/fake_client.log")
                         : "";
  size_t pos = 0;
  while (pos < text.size()) {
    // A last line without a line break gives npos: the substr length then exceeds the text and
    // takes the rest, and pos jumps to the end.
    size_t nl = text.find('\n', pos);
    out.push_back(nlohmann::json::parse(text.substr(pos, nl - pos)));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

TEST(LaunchEndToEndTest, TypesIntoTheFakeClientAndSeesTheGameStart) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  fake::TempFolders folders;
  const std::string root = folders.root + "/system";
  const std::string rage_host = root + "/drive_c/RAGEMP";
  // Set before the settings are stored and the launch runs, so that C:\RAGEMP leads into the
  // temporary tree.
  platform::set_system_root_override(root);
  platform::set_windows_override(platform::make_x11_windows(x.display()));
  fake::GameServer server(200, R"({"bytes":400000})");
  set_test_endpoints("{\"launcherAssetsPort\":" + std::to_string(server.port()) + "}");
  // The comma expression makes the folder before the first copy and yields the target path; later
  // rounds find it there. GTA5.exe in this folder is a runnable copy, while the one under
  // Games/GTA below is a two-byte file that just lets the folder be found.
  for (const char* name : {"ragemp_v.exe", "ragemp_ui.exe", "updater.exe", "GTA5.exe"})
    fs::copy_file(kFakeClient, (fs::create_directories(rage_host), rage_host + "/" + name));
  fake::write_file(root + "/drive_c/Games/GTA/GTA5.exe", "MZ");
  // Empty before the start: the whole download counts against the server's total.
  fs::create_directories(rage_host + "/client_resources");
  // The name download-seen is the link to the event handler below, which writes that file.
  fake::write_file(rage_host + "/fake_client.json",
                   "{\"display\":\"" + x.display() +
                       "\",\"growBytes\":200000,\"growFiles\":5,\"growIntervalMs\":1200,"
                       "\"startGameWhen\":\"download-seen\"}");
  Settings s;
  s.gtaPath = kGta;
  s.ragePath = "C:\\RAGEMP";
  ASSERT_TRUE(settings_save(s).ok());
  fake::FakeApp app;
  // The game starts only once the download was reported: a loaded machine
  // would otherwise let the client finish before the monitor looks.
  app.on_emit = [&](const std::string&, const shell::json& e) {
    if (e.value("stage", "") == "Скачиваем недостающие файлы" &&
        !fake::file_exists(rage_host + "/download-seen"))
      fake::write_file(rage_host + "/download-seen", "");
  };
  auto token = std::make_shared<std::atomic<bool>>(false);

  play_launch_task(app, "127.0.0.1", 22005, token);

  std::vector<std::string> stages;
  std::vector<nlohmann::json> downloads;
  // Everything is gathered first, then cleaned up, then asserted: an ASSERT that fails further
  // down leaves no process or override behind.
  for (auto& [name, e] : app.events_copy()) {
    stages.push_back(e["stage"]);
    if (e["stage"] == "Скачиваем недостающие файлы")
      downloads.push_back(e);
  }
  auto log = client_log(rage_host);
  // Read while the client still runs and the X11 override is in place; after the processes end
  // there is no window to ask.
  auto window = find_client_window("C:\\RAGEMP");
  uint32_t style = window ? platform::windows().ex_style(*window) : 0;
  end_processes_under(folders.root);
  platform::set_windows_override(nullptr);
  set_test_endpoints(std::nullopt);
  platform::set_system_root_override(std::nullopt);

  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "Проверка клиента");
  EXPECT_EQ(stages.back(), "Игра запущена") << testing::PrintToString(stages);
  EXPECT_FALSE(downloads.empty()) << testing::PrintToString(stages);
  for (auto& d : downloads)
    EXPECT_EQ(d["totalBytes"], 400000);
  // The same style the log must show together with zero opacity below: after a successful launch
  // the window stays as it was hidden.
  EXPECT_EQ(style, 0x800a0u);

  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], nlohmann::json::parse(R"({"event":"start","show":"0"})"));
  std::vector<std::string> targets;
  std::optional<nlohmann::json> connect;
  // Style and opacity must appear in one log line, so a window that had them at different times
  // does not count as hidden.
  bool hidden = false;
  for (auto& l : log) {
    if (l["event"] == "click")
      targets.push_back(l["target"]);
    if (l["event"] == "connect")
      connect = l;
    if (l["event"] == "style" && l["opacity"] == "0x0" && l["exstyle"] == "0x800a0")
      hidden = true;
  }
  // Exactly these four clicks in this order; a second try at a field would add an entry.
  EXPECT_EQ(targets, (std::vector<std::string>{"first", "host", "port", "connect"}));
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["host"], "127.0.0.1");
  EXPECT_EQ((*connect)["port"], "22005");
  // The counts belong to the clearing of each field before typing: 30 for the address, 8 for the
  // port. They are fixed, whatever the field held.
  EXPECT_EQ((*connect)["hostBackspaces"], 30);
  EXPECT_EQ((*connect)["portBackspaces"], 8);
  EXPECT_EQ((*connect)["matchesRegistry"], true);
  EXPECT_TRUE(hidden);
}

} // namespace
} // namespace brenvo
