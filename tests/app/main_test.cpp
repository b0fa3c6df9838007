/*
 * Tests the launcher from its command line to a running app. Elevation tests call launcher_main
 * with the platform's answers overridden and a backend that only counts its runs, while setup
 * tests call app_setup directly on a FakeApp. The overrides and hotkey state outlive a single
 * test, so the fixtures set them before each test and reset them after. The cleanup tests fork
 * short-lived children to get the ids of processes that have really ended.
 */
#include "core/app/main.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/handbook/handbook.h"
#include "core/handbook/screenshot.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/elevation.h"

using fake::FakeApp;

namespace {

// The program path is left out. No arguments gives nullopt, which differs from one empty argument,
// which gives an empty string. Arguments are joined with a space and no quoting, so "a" and "b c"
// become "a b c" and the boundary between them is lost.
TEST(StartUp, RunasParameters) {
  EXPECT_EQ(brenvo::runas_parameters({"/x/brenvo"}), std::nullopt);
  EXPECT_EQ(brenvo::runas_parameters({"/x/brenvo", ""}), std::optional<std::string>(""));
  EXPECT_EQ(brenvo::runas_parameters({"/x/brenvo", "a", "b c"}),
            std::optional<std::string>("a b c"));
}

TEST(StartUp, HostsModeFlag) {
  using V = std::vector<std::string>;
  // The outer optional says whether the flag was found, the inner one whether an argument followed
  // it.
  auto value = [](V args) -> std::optional<std::optional<std::string>> {
    auto m = brenvo::find_hosts_mode(args);
    if (!m)
      return std::nullopt;
    return m->value;
  };
  EXPECT_EQ(value(V{"p"}), std::nullopt);
  EXPECT_EQ(value(V{"p", "--add-hosts"}), std::make_optional(std::optional<std::string>()));
  EXPECT_EQ(value(V{"p", "--add-hosts", "1.2.3.4", "--add-hosts", "5.6.7.8"}),
            std::optional<std::optional<std::string>>("1.2.3.4"));
  EXPECT_EQ(value(V{"p", "x", "--add-hosts", "9.9.9.9"}),
            std::optional<std::optional<std::string>>("9.9.9.9"));
  // The search starts at index 0, so a flag in the program's own place counts too, and whatever
  // follows it is taken as the value.
  EXPECT_EQ(value(V{"--add-hosts", "p"}), std::optional<std::optional<std::string>>("p"));
  EXPECT_EQ(value(V{"p", "--ADD-HOSTS", "1"}), std::nullopt);
}

// The launcher receives the backend in a unique_ptr, so the count is kept in an int owned by the
// fixture, which can still be read after launcher_main returns.
class RecordingBackend : public shell::Backend {
public:
  explicit RecordingBackend(brenvo::Result<int> result, int* runs) : result_(result), runs_(runs) {}
  brenvo::Result<int> run(shell::Assembly, shell::AppContext, std::vector<std::string>) override {
    ++*runs_;
    return result_;
  }

private:
  brenvo::Result<int> result_;
  int* runs_;
};

// Starts as an unelevated process whose restart requests are refused unless the test sets accept.
struct ElevationTest : ::testing::Test {
  fake::TempFolders folders;
  std::vector<std::optional<std::string>> requested;
  bool accept = false;
  int runs = 0;
  void SetUp() override {
    platform::set_elevated_override(false);
    platform::set_runas_override(
        [this](const std::string&, const std::optional<std::string>& p) -> brenvo::Status {
          // Recorded before the answer is given, so refused requests are counted as well.
          requested.push_back(p);
          if (accept)
            return {};
          return brenvo::err("refused");
        });
  }
  // The runas override captures this fixture, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override {
    platform::set_elevated_override(std::nullopt);
    platform::set_runas_override(nullptr);
  }
  // The default 7 differs from both 0 and 101, so an exit code of 7 shows that the backend's own
  // result was passed through.
  int start(std::vector<std::string> args, brenvo::Result<int> shell_result = 7) {
    return brenvo::launcher_main(
        args, [&] { return std::make_unique<RecordingBackend>(shell_result, &runs); });
  }
};

// Once the restart is accepted this copy returns 0 without running the shell. The parameters
// follow the rules of runas_parameters: joined by spaces, or nullopt for a bare program path.
TEST_F(ElevationTest, AcceptedRestartEndsThisCopy) {
  accept = true;
  EXPECT_EQ(start({"/x/brenvo", "a", "b c"}), 0);
  EXPECT_EQ(requested, (std::vector<std::optional<std::string>>{"a b c"}));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(start({"/x/brenvo"}), 0);
  EXPECT_EQ(requested.back(), std::nullopt);
}

// A refusal is not fatal: the launcher asks once, then runs the shell and returns its 7.
TEST_F(ElevationTest, RefusedRestartCarriesOnUnelevated) {
  EXPECT_EQ(start({"/x/brenvo"}), 7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(requested.size(), 1u);
}

// An error from the backend, as opposed to an exit code it returns, becomes 101.
TEST_F(ElevationTest, ShellFailureIs101) {
  EXPECT_EQ(start({"/x/brenvo"}, brenvo::err("no display")), 101);
}

// Update mode is handled before the elevation request and the shell, so neither is reached. The
// result is 0 even when the source folder was never created.
TEST_F(ElevationTest, UpdateModeAlwaysEndsWithZeroBeforeAnythingElse) {
  EXPECT_EQ(start({"/x/brenvo", "--apply-update"}), 0);
  EXPECT_EQ(start({"/x/brenvo", "--apply-update", "--from", folders.root + "/none"}), 0);
  EXPECT_TRUE(requested.empty());
  EXPECT_EQ(runs, 0);
}

struct SetupTest : ::testing::Test {
  fake::TempFolders folders;
  void SetUp() override {
    brenvo::testing::reset_hotkey_slots();
    // The start-up's hotkey thread keeps the lists and grabs no key of the
    // display the tests run on.
    brenvo::set_hotkey_grabber_factory([] { return nullptr; });
  }
  void TearDown() override {
    brenvo::testing::reset_hotkey_slots();
    brenvo::set_hotkey_grabber_factory(nullptr);
  }
};

// The flag is found behind another argument. Setup still reports success and ends the app through
// exit code 0, before the tray is built or the app handle stored.
TEST_F(SetupTest, QuitEndsBeforeAnythingStarts) {
  FakeApp app({"/x/brenvo", "x", "--quit"});
  ASSERT_TRUE(brenvo::app_setup(app));
  EXPECT_EQ(app.exit_code, std::optional<int>(0));
  EXPECT_FALSE(app.tray.has_value());
  EXPECT_EQ(brenvo::app_handle(), nullptr);
  EXPECT_FALSE(brenvo::hotkey_send({})); // no sender stored
}

TEST_F(SetupTest, BuildsTrayAndSendsTheFirstHotkeyList) {
  FakeApp app({"/x/brenvo"});
  ASSERT_TRUE(brenvo::app_setup(app));
  EXPECT_FALSE(app.exit_code.has_value());
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->tooltip, "Brenvo - Лаунчер");
  ASSERT_EQ(app.tray->items.size(), 2u);
  EXPECT_EQ(app.tray->items[0].id, "open");
  EXPECT_EQ(app.tray->items[0].text, "Открыть лаунчер");
  EXPECT_EQ(app.tray->items[1].id, "quit");
  EXPECT_EQ(app.tray->items[1].text, "Выход");
  EXPECT_EQ(brenvo::app_handle(), &app);

  // The default bindings, as the hotkey thread took them.
  brenvo::HotkeyList expected = {{1, 0x4000, 0x72}, {2, 0x4000, 0x73}, {3, 0x4000, 0x74},
                                 {4, 0x4000, 0x75}, {5, 0x4000, 0x77}, {7, 0x4000, 0x78}};
  // The hotkey thread takes the list in its own time, so poll up to the bound; the EXPECT after
  // the loop then prints the difference if the list never matched.
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (brenvo::hotkeys_in_force() != expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(brenvo::hotkeys_in_force(), expected);
}

// A writer killed between its temporary's link and the rename leaves the
// temporary; the next start removes those of processes that are gone.
TEST_F(SetupTest, StartRemovesTemporariesOfEndedWriters) {
  // The child ends through _exit, which skips the exit handlers and stream flushing it inherited
  // from the test process.
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    ::_exit(0);
  // Waiting also reaps the child. Until then its id would still belong to a zombie, and a liveness
  // check could take the writer for a running one.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dir = folders.data_dir();
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // Each near miss fails in one way: a writer still alive (this process), an id that is not a
  // number, and a base name that is not one of the launcher's files although its writer has ended.
  const std::vector<std::string> kept = {
      "settings.json", "logs-report.json", "settings.json.tmp-" + alive + "-0",
      "settings.json.tmp-x-0", "notes.txt.tmp-" + dead + "-0"};
  const std::vector<std::string> stale = {"settings.json.tmp-" + dead + "-0",
                                          "logs-report.json.tmp-" + dead + "-17",
                                          "dirudoz.json.tmp-" + dead + "-2"};
  for (const auto& names : {kept, stale})
    for (const auto& name : names)
      fake::write_file(dir + "/" + name, "{}");

  FakeApp app({"/x/brenvo"});
  ASSERT_TRUE(brenvo::app_setup(app));
  // Read straight after app_setup with no wait, so the removal must be finished when setup
  // returns. Sorting is needed because directory order is unspecified, and the exact comparison
  // also catches any extra file left in the folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// A launcher killed while a shot was pending leaves its temporary capture
// file in the shot folder, never listed; the next start removes it: only
// files of this user whose writer is a run recorded as one that captured,
// and that has ended. The player's own files named alike, and another
// user's, stay.
TEST_F(SetupTest, StartRemovesCaptureFilesOfEndedRuns) {
  // Returns the id of a child that has ended and been reaped. The child records itself as a
  // writer, so the record has to survive outside its memory for the later start to find it.
  auto ended_run = [](bool captured) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (captured)
        brenvo::note_shot_writer();
      ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return std::to_string(pid);
  };
  const std::string dead = ended_run(true);
  const std::string never_captured = ended_run(false);
  const std::string alive = std::to_string(::getpid());
  // The default folder: Pictures/Screenshots.
  const std::string shots = folders.pictures + "/Screenshots";
  // The prefix is matched with its case and only in the shot folder itself, not in subfolders. A
  // number alone is not enough either: temp_20240101.png has the form of a stale name, but no run
  // with that id was recorded.
  const std::vector<std::string> kept = {"temp_" + alive + "_1.png", "temp_notes.png",
                                         "TEMP_" + dead + ".png", "07.03.2025 09-05-03.png",
                                         "Дорога/temp_" + dead + "_2.png",
                                         "temp_" + never_captured + "_1.png",
                                         "temp_20240101.png", "temp_1.png", "temp_2_3.png",
                                         "temp_" + dead + "_9.png"}; // another user's
  // Both forms are covered, with and without a counter after the process id.
  const std::vector<std::string> stale = {"temp_" + dead + "_1.png", "temp_" + dead + ".png",
                                          "temp_" + dead + "_17.png"};
  for (const auto& names : {kept, stale})
    for (const auto& name : names) {
      std::filesystem::create_directories(std::filesystem::path(shots + "/" + name).parent_path());
      fake::write_file(shots + "/" + name, "png");
    }
  // Only root can give a file to another user. Otherwise the file would belong to the tester and
  // be removed like the stale ones, so it is deleted here and skipped in the final check.
  const bool other_user = ::geteuid() == 0;
  if (other_user) {
    ASSERT_EQ(::chown((shots + "/temp_" + dead + "_9.png").c_str(), 12345, 12345), 0);
  } else {
    std::filesystem::remove(shots + "/temp_" + dead + "_9.png");
  }

  FakeApp app({"/x/brenvo"});
  ASSERT_TRUE(brenvo::app_setup(app));
  auto gone_all = [&] {
    for (const auto& name : stale)
      if (std::filesystem::exists(shots + "/" + name))
        return false;
    return true;
  };
  // Unlike the settings temporaries, these may disappear after app_setup has returned, so the test
  // waits for them up to the bound.
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (!gone_all() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gone_all());
  for (const auto& name : kept)
    if (other_user || name != "temp_" + dead + "_9.png")
      EXPECT_TRUE(std::filesystem::exists(shots + "/" + name)) << name;
}

// A tray that cannot be built makes the whole setup fail, whereas failing window operations are
// ignored.
TEST_F(SetupTest, TrayFailureFailsTheSetup) {
  FakeApp app({"/x/brenvo"});
  app.fail_tray = true;
  EXPECT_FALSE(brenvo::app_setup(app));
}

// The window starts both hidden and minimized, so each effect of "open" can be seen. An unknown id
// changes nothing, and "quit" requests exit code 0.
TEST(Lifecycle, TrayMenu) {
  FakeApp app;
  auto main = app.add_window("main");
  main->visible = false;
  main->minimized = true;
  brenvo::handle_tray_menu(app, "nothing");
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(app.exit_code);
  brenvo::handle_tray_menu(app, "open");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  brenvo::handle_tray_menu(app, "quit");
  EXPECT_EQ(app.exit_code, std::optional<int>(0));
}

// A plain second start brings the window forward and emits one event with a null payload. With
// --quit the app is told to exit instead, and no further event is sent, so the count stays at 1.
TEST(Lifecycle, SecondInstance) {
  FakeApp app;
  auto main = app.add_window("main");
  main->visible = false;
  main->minimized = true;
  main->fail_ops = false;
  brenvo::handle_second_instance(app, {"/x/brenvo", "y"}, "/tmp");
  EXPECT_TRUE(main->visible && !main->minimized && main->focused);
  auto events = app.events_copy();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "app:second_instance");
  EXPECT_TRUE(events[0].second.is_null());
  EXPECT_FALSE(app.exit_code);
  brenvo::handle_second_instance(app, {"/x/brenvo", "--quit"}, "/tmp");
  EXPECT_EQ(app.exit_code, std::optional<int>(0));
  EXPECT_EQ(app.events_copy().size(), 1u);
}

TEST(Lifecycle, ShowMainWindowAttemptsEveryStep) {
  FakeApp empty;
  brenvo::show_main_window(empty); // no main window: nothing happens
  FakeApp app;
  auto main = app.add_window("main");
  main->fail_ops = true;
  brenvo::show_main_window(app); // failures are ignored
  EXPECT_FALSE(app.exit_code);
}

} // namespace
