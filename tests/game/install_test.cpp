// The client installation against the fake distributor and the fake setup
// program, over a temporary system root, cache and data folder.
#include "core/game/install.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/app/endpoints.h"
#include "core/app/runtime.h"
#include "core/app/settings.h"
#include "fakes/distributor.h"
#include "fakes/fake_app.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::Distributor;
using nlohmann::json;
using std::chrono::milliseconds;

// An overwrite argument of 0 leaves a NO_PROXY that is already set as it is, and setenv still
// returns 0 then. This runs during static initialisation, before any test starts a thread; SetUp
// asserts the result.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
const std::string kFakeSetup = std::string(BRENVO_BIN_DIR) + "/fake-rage_setup";
// The Steam folder as the installation reports it, with backslashes throughout, although SetUp
// stores SteamPath as "C:/Steam".
const std::string kSteamGta = "C:\\Steam\\steamapps\\common\\Grand Theft Auto V";

// Each call moves time on by 250 ms, so every chunk may report.
class SteppingClock : public runtime::Clock {
public:
  // The time moves on before it is returned, so the first call gives 250 ms past the clock's epoch
  // and no two calls give the same time. The lock keeps the step whole when several threads ask.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return t_ += milliseconds(250);
  }
  // Returns at once: the wait is only added to the time, so code that sleeps through this clock
  // costs the test nothing.
  void sleep_for(milliseconds d) override {
    std::lock_guard<std::mutex> lock(mu_);
    t_ += d;
  }

private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point t_{};
};

// A clock that stands still at a chosen time.
class FixedClock : public runtime::Clock {
public:
  // Neither now nor sleep_for changes the time, so the elapsed time in a speed case is exactly the
  // one in its row.
  explicit FixedClock(std::chrono::steady_clock::time_point t) : t_(t) {}
  std::chrono::steady_clock::time_point now() override { return t_; }
  void sleep_for(milliseconds) override {}

private:
  std::chrono::steady_clock::time_point t_;
};

// Gives two lower-case digits for each digest byte, 64 for SHA-256.
// PinnedDigestRefusesAnyOtherSetup relies on the lower case when it makes an upper-case copy of
// the pin.
std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// Each test gets a fresh system root, server, app and cancel token. SetUp makes a machine on which
// the installation can succeed, with GTA V found through Steam and a setup that works; a test then
// spoils the one thing it is about. The member order matters: root and setup_log are built from
// folders, which must therefore come first and is also destroyed last.
class InstallTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  std::string root = folders.root + "/system";
  std::string setup_log = folders.root + "/setup.log";
  Distributor server;
  fake::FakeApp app;
  // Shared with install_task, so a test can cancel from its own thread while the task runs on
  // another.
  CancelToken token = std::make_shared<std::atomic<bool>>(false);

  // The system root is overridden before the registry key is created, so that the key lands under
  // the temporary root. Tests that need another payload or other endpoints replace these defaults
  // in their own bodies.
  void SetUp() override {
    ASSERT_TRUE(kNoProxy && server.running());
    platform::set_system_root_override(root);
    runtime::set_clock(std::make_shared<SteppingClock>());
    server.set_payload(setup_script(""));
    endpoints(json{{"rageDownloadRoot", server.root()}, {"loopbackHttp", true}});
    // GTA V through Steam, with the game's program in its library.
    auto key = platform::reg_create_key(platform::RegRoot::CurrentUser, "Software\\Valve\\Steam",
                                        platform::kRegAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(platform::reg_set_text(*key.value, "SteamPath", "C:/Steam"));
    fake::write_file(host(kSteamGta + "\\GTA5.exe"), "MZ");
  }
  // The clock, the endpoints and the system root are process-wide, so whatever stays set here
  // would reach the next test.
  void TearDown() override {
    runtime::set_clock(nullptr);
#ifdef BRENVO_TESTING
    set_test_endpoints(std::nullopt);
#endif
    platform::set_system_root_override(std::nullopt);
  }

  // Replaces the whole override document, so callers pass every member they need, not only the
  // changed one. In a build without BRENVO_TESTING the call from SetUp marks the test as skipped,
  // and gtest then does not run its body.
  void endpoints(const json& doc) {
#ifdef BRENVO_TESTING
    set_test_endpoints(doc.dump());
#else
    (void)doc;
    GTEST_SKIP() << "endpoint overrides exist in test builds only";
#endif
  }

  // The served "setup": a script that sets the fake's behaviour (env) and runs it.
  std::string setup_script(const std::string& env) const {
    // The assignments stand in front of exec so that the fake finds them in its environment, and
    // "$@" hands on the installer's arguments unchanged. Because exec replaces the shell, the
    // fake's exit code is the one the installation sees. The paths stand in single quotes and so
    // must not contain one.
    return "#!/bin/sh\nFAKE_SETUP_LOG='" + setup_log + "' " + env + " exec '" + kFakeSetup +
           "' \"$@\"\n";
  }
  // Polls a condition that the task under test makes true (bounded, not timed).
  template <class F> static void wait_for(F done) {
    // Uses the real steady clock, not runtime's, which the fixture's SteppingClock would move by
    // 250 ms at each look. When the time runs out it returns without a failure, and the checks
    // that follow in the test have to notice.
    const auto until = std::chrono::steady_clock::now() + fake::kHang;
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(5));
  }

  std::string host(const std::string& win) const {
    // For example "C:\RAGEMP\x" becomes root + "/drive_c/RAGEMP/x": the drive letter is lowered,
    // and substr(2) drops the letter and the colon.
    std::string out = root + "/drive_" + static_cast<char>(std::tolower(win[0]));
    for (char c : win.substr(2))
      out += c == '\\' ? '/' : c;
    return out;
  }
  std::string setup_file() const { return folders.cache_dir() + "/RAGEMultiplayer_Setup.exe"; }
  std::string client(const char* name) const { return host("C:\\RAGEMP\\") + name; }

  // Insists that every event is install:progress. A test that expects an app:notice must read
  // events_copy itself, or this check fails.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& [name, payload] : app.events_copy()) {
      EXPECT_EQ(name, "install:progress");
      out.push_back(payload);
    }
    return out;
  }
  // The states in step order: gta, download, install, verify. This lets a test compare a whole
  // event's steps in one line.
  static std::vector<std::string> states(const json& e) {
    std::vector<std::string> s;
    for (auto& step : e["steps"])
      s.push_back(step["state"]);
    return s;
  }
  // A missing key gives nullopt instead of a failure, so this can be polled before the
  // installation has written anything.
  std::optional<std::string> reg_text(const char* name) {
    auto key = platform::reg_open_key(platform::RegRoot::CurrentUser, "Software\\RAGE-MP",
                                      platform::kRegRead);
    if (!key)
      return std::nullopt;
    return platform::reg_read_text(*key.value, name);
  }
  // The one error event that ends a failed installation.
  json failure() {
    auto ev = events();
    EXPECT_FALSE(ev.empty());
    // EXPECT_FALSE does not stop the function, and back() on an empty vector is undefined.
    if (ev.empty())
      return json();
    json last = ev.back();
    // An error text is sent twice, as the headline and as the error member, while info is emptied
    // and pct falls back to 0.
    EXPECT_EQ(last["now"], last["error"]);
    EXPECT_EQ(last["info"], "");
    EXPECT_EQ(last["pct"], 0.0);
    EXPECT_FALSE(last.contains("indeterminate"));
    EXPECT_FALSE(last.contains("finished"));
    return last;
  }
};

TEST_F(InstallTest, FinishesWithEveryStepDoneAndStoresBothFolders) {
  // A comment after the exec line pads the setup to 3 MiB without being read.
  server.set_payload(setup_script("") + "# " + std::string(3 << 20, 'p') + "\n");
  install_task(app, token);
  auto ev = events();
  // Five is the least a success can send: the search, the start of the download, the unpacking,
  // the verification and the end, with no progress event between them.
  ASSERT_GE(ev.size(), 5u);

  using S = std::vector<std::string>;
  EXPECT_EQ(states(ev[0]), (S{"work", "wait", "wait", "wait"}));
  EXPECT_EQ(ev[0]["now"], "Поиск GTA V");
  EXPECT_EQ(ev[0]["gtaPath"], nullptr);
  EXPECT_EQ(states(ev[1]), (S{"done", "work", "wait", "wait"}));
  EXPECT_EQ(ev[1]["steps"][0]["note"], kSteamGta);
  EXPECT_EQ(ev[1]["pct"], 5.0);
  EXPECT_EQ(ev[1]["gtaPath"], kSteamGta);

  // Download progress: known length, pct rising between 5 and 70.
  size_t i = 2;
  // The comparison below is strict, so a progress event that still stands at the opening 5 percent
  // fails. The scale is 5 + 65 * done / total: 1.5 of 3 MiB would give 37.5, and the full file
  // gives 70.
  double last_pct = 5;
  for (; i < ev.size() && ev[i]["now"] == "Загрузка RAGE Multiplayer"; ++i) {
    double pct = ev[i]["pct"];
    EXPECT_GT(pct, last_pct);
    EXPECT_LE(pct, 70.0);
    last_pct = pct;
    EXPECT_FALSE(ev[i].contains("indeterminate"));
    EXPECT_TRUE(std::regex_match(ev[i]["info"].get<std::string>(),
                                 std::regex("[0-3] из 3 МБ · [0-9]+,[0-9] (К|М)Б/с")))
        << ev[i]["info"];
  }
  EXPECT_GT(i, 2u) << "at least one progress event";
  // After the loop, i is the index of the first event past the download. Exactly three remain:
  // unpacking at 75, verification at 92 and the final one.
  ASSERT_EQ(ev.size(), i + 3);
  EXPECT_EQ(states(ev[i]), (S{"done", "done", "work", "wait"}));
  EXPECT_EQ(ev[i]["pct"], 75.0);
  EXPECT_EQ(ev[i]["info"], "Распаковка");
  EXPECT_EQ(states(ev[i + 1]), (S{"done", "done", "done", "work"}));
  EXPECT_EQ(ev[i + 1]["steps"][2]["note"], "C:\\RAGEMP");
  EXPECT_EQ(ev[i + 1]["pct"], 92.0);

  // The expected last event is built in full and compared as JSON, so an extra or missing member
  // fails too. Steps 1 and 3 keep their initial notes; only the game and client steps have theirs
  // replaced by the folder found.
  InstallProgress final_event;
  final_event.steps = initial_install_steps();
  for (auto& s : final_event.steps)
    s.state = "done";
  final_event.steps[0].note = kSteamGta;
  final_event.steps[2].note = "C:\\RAGEMP";
  final_event.now = "Готово";
  final_event.info = "Клиент установлен";
  final_event.pct = 100;
  final_event.gtaPath = kSteamGta;
  final_event.finished = true;
  EXPECT_EQ(ev.back(), json::parse(install_progress_text(final_event)));

  Settings s = settings_load();
  EXPECT_EQ(s.gtaPath, kSteamGta);
  EXPECT_EQ(s.ragePath, "C:\\RAGEMP");
  // The folders go to two places, the settings and the registry key Software\RAGE-MP. The registry
  // also gets the source of the game, here "steam".
  EXPECT_EQ(reg_text("game_v_path"), kSteamGta);
  EXPECT_EQ(reg_text("rage_path"), "C:\\RAGEMP");
  EXPECT_EQ(reg_text("type"), "steam");

  EXPECT_EQ(fake::read_file(setup_log), "/S\t/D=C:\\RAGEMP\n");
  EXPECT_EQ(server.setup_user_agents(), std::vector<std::string>{"BrenVo-Launcher"});
  struct stat st;
  ASSERT_EQ(::stat(setup_file().c_str(), &st), 0);
  // The mask removes the file type bits. The downloaded file must be executable, because it is
  // started directly as a program.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fake::file_exists(client("ragemp_v.exe")));
}

TEST_F(InstallTest, DownloadFailuresEndOnTheDownloadStep) {
  // This server is destroyed at the end of the block, which leaves an address where nothing
  // listens.
  std::string dead;
  {
    Distributor gone;
    dead = gone.root();
  }
  // In the redirect case loopback_http is false. The expected text names the second address, so
  // the first request was answered and it is the plain http target of the redirect that is
  // refused.
  struct Case {
    const char* name;
    Distributor::Mode mode;
    bool loopback_http;
    std::string root;
    std::string text;
  } cases[] = {
      {"404", Distributor::Mode::NotFound, true, server.root(),
       "Сервер загрузки ответил 404 Not Found"},
      {"cut", Distributor::Mode::CutOff, true, server.root(),
       "Обрыв загрузки: request or response body error"},
      {"no listener", Distributor::Mode::Length, true, dead,
       "Сервер загрузки не ответил: error sending request for url (" + dead +
           "/public/files/RAGEMultiplayer_Setup.exe)"},
      {"redirect to http", Distributor::Mode::Redirect, false, server.root(),
       "Сервер загрузки не ответил: error following redirect for url (" + server.root() +
           "/files/second)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.events.clear();
    server.set_mode(c.mode);
    endpoints(json{{"rageDownloadRoot", c.root}, {"loopbackHttp", c.loopback_http}});
    // Written anew for each case, because the cut-off download may replace it.
    fake::write_file(setup_file(), "an earlier setup");
    install_task(app, token);
    json last = failure();
    EXPECT_EQ(last["error"], c.text);
    EXPECT_EQ(states(last), (std::vector<std::string>{"done", "fail", "wait", "wait"}));
    // A refused or unanswered request must not touch the setup from an earlier run. A cut-off is
    // left out because its body had already begun to arrive.
    if (c.mode != Distributor::Mode::CutOff) {
      EXPECT_EQ(fake::read_file(setup_file()), "an earlier setup") << "left as it was";
    }
    EXPECT_FALSE(fake::file_exists(setup_log)) << "nothing ran";
  }
}

TEST_F(InstallTest, FollowsARedirectAndReportsAnUnknownLength) {
  for (auto mode : {Distributor::Mode::Redirect, Distributor::Mode::Chunked}) {
    app.events.clear();
    server.set_mode(mode);
    install_task(app, token);
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back()["finished"], true);
    if (mode != Distributor::Mode::Chunked)
      continue;
    int progress = 0;
    for (auto& e : ev) {
      // The event that opens the download step carries the same headline at 5 percent. It comes
      // before any data and is not a progress report.
      if (e["now"] != "Загрузка RAGE Multiplayer" || e["pct"] == 5.0)
        continue;
      ++progress;
      // Without a length there is no share to compute, so the bar stays at 40 and is marked
      // indeterminate, and the info gives only the amount received.
      EXPECT_EQ(e["pct"], 40.0);
      EXPECT_EQ(e["indeterminate"], true);
      EXPECT_EQ(e["info"].get<std::string>().find(" из "), std::string::npos);
    }
    EXPECT_GT(progress, 0);
  }
}

// The first case leaves the client in place but returns code 2, so the exit code counts even when
// the files are there. The second installs no files, so ending the setup is not enough either.
TEST_F(InstallTest, SetupFailuresEndOnTheInstallStep) {
  struct Case {
    std::string env;
    std::string text;
  } cases[] = {
      {"FAKE_SETUP_EXIT=2", "Установщик RAGE MP вернул код 2"},
      {"FAKE_SETUP_FILES=none", "RAGE MP не найден после установки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    app.events.clear();
    // Without this the client left by the first case would be found in the second, which expects
    // none.
    fs::remove_all(host("C:\\RAGEMP")); // the fake installs before it exits with its code
    server.set_payload(setup_script(c.env));
    install_task(app, token);
    json last = failure();
    EXPECT_EQ(last["error"], c.text);
    EXPECT_EQ(states(last), (std::vector<std::string>{"done", "done", "fail", "wait"}));
    EXPECT_EQ(settings_load().ragePath, std::nullopt) << "nothing stored";
  }
}

// Either ragemp_v.exe or updater.exe is enough for the check after the setup.
TEST_F(InstallTest, UpdaterAloneCountsAsTheClient) {
  server.set_payload(setup_script("FAKE_SETUP_FILES=updater"));
  install_task(app, token);
  EXPECT_EQ(events().back()["finished"], true);
  EXPECT_FALSE(fake::file_exists(client("ragemp_v.exe")));
}

TEST_F(InstallTest, WithoutGtaTwoEventsAndNoCacheFolder) {
  // The registry still names C:/Steam. Only the folder is gone, so the search must look at the
  // disk and not trust the stored path.
  fs::remove_all(host("C:\\Steam"));
  install_task(app, token);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  json last = failure();
  EXPECT_EQ(last["error"], "GTA V не найдена — укажите папку вручную");
  EXPECT_EQ(last["steps"][0]["state"], "fail");
  EXPECT_EQ(last["steps"][0]["note"], "Игру найти не удалось");
  EXPECT_EQ(last["gtaPath"], nullptr);
  // The search comes before any work for the download: no folder is made and the server sees no
  // request.
  EXPECT_FALSE(fs::exists(folders.cache_dir()));
  EXPECT_TRUE(server.setup_user_agents().empty());
}

// The payload is 16 chunks of 64 KiB, and the server holds each back until release. The token is
// looked at when a chunk arrives and before it is written, so the second chunk is dropped and the
// file stays at 65536 bytes.
TEST_F(InstallTest, CancelSeenAtTheNextChunkKeepsThePartialFile) {
  std::string data(1 << 20, 'z');
  server.set_payload(data);
  server.set_mode(Distributor::Mode::Drip);
  server.set_chunk_size(64 * 1024);
  std::thread task([&] { install_task(app, token); });
  // Wait for the first chunk to be written, then cancel and let one more go.
  wait_for([&] {
    std::error_code ec;
    // On a missing file file_size returns the largest value of its type, which would pass the
    // comparison. The check of ec, made after the call, rules that out.
    return fs::file_size(setup_file(), ec) >= 64 * 1024 && !ec;
  });
  // Set before the release, so the chunk that is let go is certain to find the cancellation.
  token->store(true);
  server.release();
  task.join();
  server.release(true);

  json last = failure();
  EXPECT_EQ(last["error"], "Загрузка отменена");
  EXPECT_EQ(states(last), (std::vector<std::string>{"done", "fail", "wait", "wait"}));
  EXPECT_EQ(fs::file_size(setup_file()), 64u * 1024) << "the partial file stays";
}

// The fake setup waits until the gate file exists. A log that is no longer empty shows that it has
// started, so the token is set while it runs and before it can end.
TEST_F(InstallTest, CancelDuringTheSetupStillStoresThenEndsSilently) {
  std::string gate = folders.root + "/go";
  server.set_payload(setup_script("FAKE_SETUP_WAIT='" + gate + "'"));
  std::thread task([&] { install_task(app, token); });
  wait_for([&] { return !fake::read_file(setup_log).empty(); }); // the setup runs
  token->store(true);
  fake::write_file(gate, "");
  task.join();

  auto ev = events();
  // 75 is the event sent before the setup starts. Neither an error nor a finished event follows,
  // yet both folders are stored.
  EXPECT_EQ(ev.back()["pct"], 75.0) << "no event after the setup";
  EXPECT_EQ(settings_load().ragePath, "C:\\RAGEMP");
  EXPECT_EQ(reg_text("rage_path"), "C:\\RAGEMP");
}

TEST_F(InstallTest, PinnedDigestRefusesAnyOtherSetup) {
  std::string good = setup_script("");
  // The extra variable changes the script's bytes and so its digest, but not what the script does.
  // Only the digest can make this run fail.
  server.set_payload(setup_script("FAKE_SETUP_EXIT=0")); // runs fine, but is not the pinned one
  endpoints(json{{"rageDownloadRoot", server.root()},
                 {"loopbackHttp", true},
                 {"rageSetupSha256", sha256_hex(good)}});
  install_task(app, token);
  json last = failure();
  EXPECT_EQ(last["error"], "Установщик не прошёл проверку: контрольная сумма не совпала");
  // The digest is checked after the whole file has arrived, so the download counts as done and the
  // install step fails.
  EXPECT_EQ(states(last), (std::vector<std::string>{"done", "done", "fail", "wait"}));
  EXPECT_FALSE(fake::file_exists(setup_log)) << "the setup never started";
  EXPECT_FALSE(fs::exists(host("C:\\RAGEMP")));

  // The pinned file itself passes (upper-case digits as a build might give them).
  app.events.clear();
  std::string pin = sha256_hex(good);
  for (auto& ch : pin)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  server.set_payload(good);
  endpoints(
      json{{"rageDownloadRoot", server.root()}, {"loopbackHttp", true}, {"rageSetupSha256", pin}});
  install_task(app, token);
  EXPECT_EQ(events().back()["finished"], true);
}

// The client is there whether or not its folders could be stored: a folder
// where the file goes is kept aside, the folders stored, the player told
// where the folder now is, and the installation finishes.
TEST_F(InstallTest, AFolderWhereTheSettingsGoIsKeptAsideAndTheInstallationFinishes) {
  fs::create_directories(settings_path() + "/x"); // a folder where the file goes
  server.set_payload(setup_script(""));
  install_task(app, token);
  std::vector<std::string> notices;
  json last;
  // Notices are kept apart from progress, so last ends up as the final progress event whatever the
  // order of the two kinds.
  for (auto& [name, payload] : app.events_copy()) {
    if (name == "app:notice")
      notices.push_back(payload.get<std::string>());
    else
      last = payload;
  }
  EXPECT_EQ(notices, std::vector<std::string>{"Файл настроек не прочитан (на месте файла папка). "
                                              "Исходный файл перенесён в " +
                                              settings_path() + ".damaged-1"});
  EXPECT_EQ(last["finished"], true);
  EXPECT_EQ(reg_text("rage_path"), "C:\\RAGEMP");
  // The folder is moved with its contents, not emptied or replaced.
  EXPECT_TRUE(fs::is_directory(settings_path() + ".damaged-1/x"));
  EXPECT_EQ(settings_load().ragePath, "C:\\RAGEMP");
}

// Another writer holds the settings lock while the setup finishes: the
// installation must wait for it and keep its member, not save over it.
TEST_F(InstallTest, SettingsAreWrittenUnderTheLock) {
  std::string gate = folders.root + "/go";
  server.set_payload(setup_script("FAKE_SETUP_WAIT='" + gate + "'"));
  std::thread task([&] { install_task(app, token); });
  wait_for([&] { return !fake::read_file(setup_log).empty(); });
  // The gate is opened inside the update, so the setup ends while this thread holds the lock. The
  // loop gives the installation up to 100 * 10 ms to store too early, and stops sooner if the
  // registry value appears.
  Status held = settings_update([&](Settings& s) {
    fake::write_file(gate, "");
    // Without the lock the installation would store and write the registry now.
    for (int i = 0; i < 100 && !reg_text("rage_path"); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    // Set only after the wait. Had the installation saved meanwhile, this update would write its
    // older copy over the folders; had it loaded earlier and saved later, this member would be
    // lost. The checks after the join cover both.
    s.lastServerId = "srv-1";
  });
  task.join();
  ASSERT_TRUE(held.ok());
  Settings s = settings_load();
  EXPECT_EQ(s.lastServerId, "srv-1");
  EXPECT_EQ(s.ragePath, "C:\\RAGEMP");
  EXPECT_EQ(s.gtaPath, kSteamGta);
}

// ---- The event's form ------------------------------------------------------

TEST(InstallProgressText, MembersInOrderAndOnlyWhenSet) {
  // The text keeps a fixed member order. gtaPath is present even when unset, as null, while
  // indeterminate, error and finished appear only when set.
  InstallProgress first;
  first.steps = initial_install_steps();
  set_install_step(first.steps, "gta", "work");
  first.now = "Поиск GTA V";
  first.pct = 0;
  first.indeterminate = true;
  EXPECT_EQ(
      install_progress_text(first),
      R"({"steps":[{"id":"gta","state":"work","note":"Steam, Rockstar Games Launcher, Epic Games"},)"
      R"({"id":"download","state":"wait","note":"Клиент RAGE Multiplayer"},)"
      R"({"id":"install","state":"wait","note":"Распаковка и настройка модов"},)"
      R"({"id":"verify","state":"wait","note":"Проверка файлов клиента"}],)"
      R"("now":"Поиск GTA V","info":"","pct":0.0,"indeterminate":true,"gtaPath":null})");

  InstallProgress p;
  p.now = p.info = "x";
  p.pct = 37.5;
  p.gtaPath = "C:\\Games\\GTAV";
  p.error = "e";
  p.finished = true;
  EXPECT_EQ(install_progress_text(p),
            R"({"steps":[],"now":"x","info":"x","pct":37.5,"gtaPath":"C:\\Games\\GTAV",)"
            R"("error":"e","finished":true})");
  // JSON has no NaN, so the number is written as null and the text stays valid.
  p.pct = NAN;
  EXPECT_NE(install_progress_text(p).find(R"("pct":null)"), std::string::npos);
}

TEST(InstallProgressText, EmittersFillTheirMembers) {
  fake::FakeApp app;
  // The steps and the game folder live in the context and are read at each emit. That is why the
  // first event has a null gtaPath and the second, sent after the assignment, has the folder.
  InstallContext ctx{app, initial_install_steps(), std::nullopt, nullptr};
  set_install_step(ctx.steps, "gtaX", "done", "dropped");
  set_install_step(ctx.steps, "", "done");
  EXPECT_EQ(ctx.steps, initial_install_steps()) << "unknown ids change nothing";

  emit_install_state(ctx, "Загрузка RAGE Multiplayer", "i", 5, false);
  ctx.gtaPath = "C:\\G";
  emit_install_error(ctx, "boom");
  auto ev = app.events_copy();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "install:progress");
  EXPECT_FALSE(ev[0].second.contains("indeterminate"));
  EXPECT_EQ(ev[0].second["gtaPath"], nullptr);
  // Members, the steps' too, in the records' order: the text as sent.
  EXPECT_EQ(ev[1].second.dump(),
            R"({"steps":[{"id":"gta","state":"wait","note":"Steam, Rockstar Games Launcher, Epic Games"},)"
            R"({"id":"download","state":"wait","note":"Клиент RAGE Multiplayer"},)"
            R"({"id":"install","state":"wait","note":"Распаковка и настройка модов"},)"
            R"({"id":"verify","state":"wait","note":"Проверка файлов клиента"}],)"
            R"("now":"boom","info":"","pct":0.0,"gtaPath":"C:\\G","error":"boom"})");
}

TEST(InstallTexts, DownloadReports) {
  constexpr uint64_t MiB = 1 << 20;
  // The total chooses the unit when it is known, so 0 of 100 MiB is still told in МБ; with a total
  // of 0 the amount received chooses. Percent is 5 + 65 * done / total, so 50 of 100 gives 37.5.
  // Amounts are rounded: 1536 bytes are 1.5 KiB and shown as 2, and one byte less than 1 MiB is
  // shown as 1024 КБ.
  struct Case {
    uint64_t done, total;
    const char* info;
    double pct;
    bool indeterminate;
  } cases[] = {
      {50 * MiB, 100 * MiB, "50 из 100 МБ · 1,0 МБ/с", 37.5, false},
      {0, 100 * MiB, "0 из 100 МБ · 1,0 МБ/с", 5, false},
      {MiB * 5 / 2, 7 * MiB / 2, "2 из 4 МБ · 1,0 МБ/с", 5 + 65.0 * 2.5 / 3.5,
       false}, // ties to even
      {3 * MiB, 0, "3 МБ · 1,0 МБ/с", 40, true},
      // A setup below 1 MiB is told in KiB, not as "0 из 0 МБ".
      {100 * 1024, 235 * 1024, "100 из 235 КБ · 1,0 МБ/с", 5 + 65.0 * 100 / 235, false},
      {1536, MiB - 1, "2 из 1024 КБ · 1,0 МБ/с", 5 + 65.0 * 1536 / (MiB - 1), false},
      {200 * 1024, 0, "200 КБ · 1,0 МБ/с", 40, true},
      {MiB, 0, "1 МБ · 1,0 МБ/с", 40, true},
  };
  for (const auto& c : cases) {
    auto r = install_download_report(c.done, c.total, "1,0 МБ/с");
    EXPECT_EQ(r.info, c.info);
    EXPECT_DOUBLE_EQ(r.pct, c.pct);
    EXPECT_EQ(r.indeterminate, c.indeterminate);
  }
}

TEST(InstallTexts, SpeedText) {
  constexpr uint64_t MiB = 1 << 20;
  // An hour past the epoch, so that the case with a negative elapsed time still gives a time point
  // after it.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The speed is bytes over elapsed time, with the time raised to at least 1 ms: 1 MiB in 500
  // microseconds counts as 1 MiB in 1 ms, which is 1000 MiB/s. The unit is chosen before rounding,
  // so one byte less than 1 MiB in a second reads 1024,0 КБ/с and not 1,0 МБ/с.
  struct Case {
    uint64_t bytes;
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {10 * MiB, std::chrono::seconds(2), "5,0 МБ/с"},
      {MiB, std::chrono::microseconds(500), "1000,0 МБ/с"}, // at least 1 ms
      {MiB, -std::chrono::seconds(1), "1000,0 МБ/с"},       // a clock before since counts as 0
      {5 * MiB / 4, std::chrono::seconds(1), "1,2 МБ/с"},   // 1.25: ties to even
      {MiB, std::chrono::seconds(1), "1,0 МБ/с"},
      // Below 1 MiB/s in KiB/s: a 235 KiB setup at 20-30 KB/s shows its speed.
      {MiB - 1, std::chrono::seconds(1), "1024,0 КБ/с"},
      {0, std::chrono::seconds(7), "0,0 КБ/с"},
      {60 * 1024, std::chrono::seconds(2), "30,0 КБ/с"},
      {235 * 1024, std::chrono::seconds(10), "23,5 КБ/с"},
  };
  for (const auto& c : cases) {
    runtime::set_clock(std::make_shared<FixedClock>(t0 + c.elapsed));
    EXPECT_EQ(install_speed_text(c.bytes, t0), c.text);
  }
  // This test has no fixture to put the default clock back, so it does so itself.
  runtime::set_clock(nullptr);
}

} // namespace
} // namespace brenvo
