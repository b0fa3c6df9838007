// The Linux platform layer: path mapping, known folders, elevation, processes
// and the opener. Whatever depends on the environment runs in a child copy of
// this test binary with an environment of its own, so no test calls setenv.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/elevation.h"
#include "platform/known_folders.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_list.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that is missing or can't be opened gives "", since nothing reaches the string stream.
// wait_for_call and run_child rely on that: to both, an absent file and an empty one mean "nothing
// written yet".
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the missing parent directories and replaces any earlier content. The stream is a
// temporary that closes at the end of its statement, so a process started on the next line already
// sees the whole text.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The recorder appends one JSON line per start; a detached start lands later,
// so wait (bounded) until a whole line is there.
json wait_for_call(const fs::path& calls) {
  // 6000 rounds of 10 ms bound the wait at roughly a minute.
  for (int i = 0; i < 6000; ++i) {
    std::string text = read_text(calls);
    // The closing newline marks a finished record; without this check json::parse could throw on a
    // half-written line. Only the first line is parsed, so a test that starts the same recorder
    // twice has to remove the .calls file in between.
    if (!text.empty() && text.back() == '\n')
      return json::parse(text.substr(0, text.find('\n')));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no call recorded in " << calls;
  // A null value differs from each call the tests expect, so the caller's comparison fails too
  // instead of the test stopping on an exception.
  return json();
}

// Gives each test a directory of its own under /tmp and removes it afterwards, so the recorder's
// .calls files and the children's output files never mix between tests. SpawnDetached and
// PlatformEnv below are aliases of it that only give their tests a suite name.
class TempDir : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/brenvo-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  // A copy of the stand-in program under the given name; it records into "<copy>.calls".
  fs::path recorder_copy(const fs::path& where) {
    fs::create_directories(where.parent_path());
    // copy_file takes the permissions along, so the copy can be executed. It throws if the target
    // exists, so a name can be used once per directory.
    fs::copy_file(fs::path(BRENVO_BIN_DIR) / "fake-recorder", where);
    return where;
  }

  fs::path dir_;
};

// ---- paths ----

TEST(HostPath, MapsDriveTextsAndPassesOthers) {
  // The expected paths are built on whatever root is in force, because the test program may run
  // with a root set from outside.
  const std::string root = platform::system_root();
  const struct {
    std::string text, expected;
  } cases[] = {
      {"C:\\RAGEMP", root + "/drive_c/RAGEMP"},
      {"c:/Games/GTA V/GTA5.exe", root + "/drive_c/Games/GTA V/GTA5.exe"},
      {"D:\\a/b\\c.txt", root + "/drive_d/a/b/c.txt"},
      {"Z:", root + "/drive_z"},
      {"C:\\", root + "/drive_c/"},
      {"/home/user/file", "/home/user/file"},
      {"relative\\path", "relative\\path"},
      {"C:relative", "C:relative"},
      {"1:\\x", "1:\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"https://example.org/", "https://example.org/"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::host_path(c.text), c.expected) << c.text;
}

TEST(PathJoin, SeparatorFollowsTheBase) {
  // A base with a backslash or a drive prefix is joined with a backslash, others with a slash, and
  // a base that already ends in a separator gets no second one. "C:/RAGEMP/" therefore keeps its
  // forward slashes. An empty base returns the name alone; adding a separator would turn the
  // relative "BRENVO" into the absolute "/BRENVO".
  const struct {
    std::string base, name, expected;
  } cases[] = {
      {"C:\\RAGEMP", "updater.exe", "C:\\RAGEMP\\updater.exe"},
      {"C:\\RAGEMP\\", "x", "C:\\RAGEMP\\x"},
      {"C:/RAGEMP/", "x", "C:/RAGEMP/x"},
      {"C:", "x", "C:\\x"},
      {"a\\b", "c", "a\\b\\c"},
      {"/home/u/.config", "BRENVO", "/home/u/.config/BRENVO"},
      {"/home/u/", "x", "/home/u/x"},
      {"/", "x", "/x"},
      {"BRENVO", "cache", "BRENVO/cache"},
      {"", "BRENVO", "BRENVO"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::path_join(c.base, c.name), c.expected) << c.base << " + " << c.name;
}

// ---- user-dirs.dirs ----

TEST(ParseUserDir, AcceptsOnlyTheTwoDefinedForms) {
  const std::string home = "/home/u";
  // Each row carries its own home because the last two need an empty one: "$HOME/p" then has no
  // value, while "/p" still does. A line that doesn't parse counts as absent, so it neither ends
  // the search nor clears an earlier valid assignment: "/a" followed by "rel" stays "/a".
  const struct {
    const char* label;
    std::string text;
    std::string home;
    std::optional<std::string> expected;
  } cases[] = {
      {"as written by xdg-user-dirs",
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       home, "/home/u/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/data/pics\"\n", home, "/data/pics"},
      {"blanks around =, CR LF", "  XDG_PICTURES_DIR = \"/p\"\r\n", home, "/p"},
      {"escaped quote", "XDG_PICTURES_DIR=\"$HOME/a\\\"b\"", home, "/home/u/a\"b"},
      {"trailing slash dropped", "XDG_PICTURES_DIR=\"$HOME/Pics/\"", home, "/home/u/Pics"},
      {"$HOME alone", "XDG_PICTURES_DIR=\"$HOME\"", home, "/home/u"},
      {"last assignment wins", "XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"\n", home, "/b"},
      {"invalid later line ignored", "XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"rel\"\n", home,
       "/a"},
      {"relative", "XDG_PICTURES_DIR=\"Pictures\"", home, std::nullopt},
      {"unquoted", "XDG_PICTURES_DIR=/p", home, std::nullopt},
      {"unterminated", "XDG_PICTURES_DIR=\"/p", home, std::nullopt},
      {"other variable after $HOME", "XDG_PICTURES_DIR=\"$HOMEDIR/p\"", home, std::nullopt},
      {"longer key", "XDG_PICTURES_DIRS=\"/p\"", home, std::nullopt},
      {"commented out", "# XDG_PICTURES_DIR=\"/p\"", home, std::nullopt},
      {"other key only", "XDG_MUSIC_DIR=\"/m\"", home, std::nullopt},
      {"$HOME without a home", "XDG_PICTURES_DIR=\"$HOME/p\"", "", std::nullopt},
      {"absolute without a home", "XDG_PICTURES_DIR=\"/p\"", "", "/p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::parse_user_dir(c.text, "XDG_PICTURES_DIR", c.home), c.expected) << c.label;
}

// ---- elevation ----

TEST(Elevation, RunasIsRefusedUnlessReplaced) {
  // With no override set, the call is refused although /usr/bin/true is an ordinary program; the
  // error is the text a user would read, so it is compared in full.
  auto refused = platform::runas("/usr/bin/true", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Запрос повышения прав отклонён");

  std::optional<std::string> seen;
  // The override answers in place of a real start: "/x" need not exist, and the ok below comes
  // from this lambda. It stores the argument text, which shows that runas hands it over as one
  // unsplit string.
  platform::set_runas_override([&](const std::string&, const std::optional<std::string>& p) {
    seen = p;
    return brenvo::Status();
  });
  EXPECT_TRUE(platform::runas("/x", std::string("--a b")).ok());
  EXPECT_EQ(seen, "--a b");
  // The lambda refers to the local variable seen, so it has to be taken out before the test
  // returns; a later runas call in this process would write to a dead variable.
  platform::set_runas_override(nullptr);

  platform::set_elevated_override(false);
  EXPECT_FALSE(platform::is_elevated());
  // The override is state of the whole process, so it is cleared for the tests that run after this
  // one.
  platform::set_elevated_override(std::nullopt);
}

// ---- processes ----

TEST(SysErrorText, MessageThenCode) {
  // 2 is ENOENT and 13 is EACCES on Linux. The failing starts further down expect these same two
  // texts.
  EXPECT_EQ(platform::sys_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::sys_error_text(13), "Permission denied (os error 13)");
}

TEST(CurrentExe, IsThisTestBinary) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  // Paths compare by their text, so the expected one is resolved with canonical; current_exe has
  // to return a path free of symlinks to match.
  EXPECT_EQ(fs::path(*exe), fs::canonical(fs::path(BRENVO_BIN_DIR) / "brenvo_tests"));
}

using SpawnDetached = TempDir;

TEST_F(SpawnDetached, PassesEachArgumentAsIs) {
  fs::path exe = recorder_copy(dir_ / "with space" / "recorder");
  // Each entry would be changed if a shell or a joined command line came in between: the space
  // would split, the empty one vanish, the quote open a string, and $HOME and the semicolon be
  // interpreted.
  const std::vector<std::string> args = {"a b", "", "quote\"d", "$HOME;|", "--flag", "ü"};
  auto st = platform::spawn_detached(exe.string(), args);
  ASSERT_TRUE(st.ok()) << st.error();
  // The recorder logs its whole argument list, so the program's own path comes first. json::array
  // makes sure that a list of one string is an array and not a plain string.
  json expected = json::array({exe.string()});
  for (const auto& a : args)
    expected.push_back(a);
  EXPECT_EQ(wait_for_call(exe.string() + ".calls"), expected);
}

TEST_F(SpawnDetached, FailsWithTheSystemMessage) {
  write_text(dir_ / "script", "#!/bin/sh\nexit 0\n");
  // Sets the mode to exactly 0600. The file is then present and readable, so the only thing left
  // to refuse is its execution.
  fs::permissions(dir_ / "script", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    fs::path exe;
    std::string error;
  } cases[] = {
      {dir_ / "missing", "No such file or directory (os error 2)"},
      // Even root needs an execute bit, so this holds in CI as root too.
      {dir_ / "script", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // A detached program has no one waiting for it, yet a failed start must come back in this
    // return value: the caller gets no other sign of it.
    auto st = platform::spawn_detached(c.exe.string(), {});
    ASSERT_FALSE(st.ok()) << c.exe;
    EXPECT_EQ(st.error(), c.error) << c.exe;
  }
}

// ---- whole-process cases: a child copy of this binary with its own environment ----

// Runs a copy of this binary with exactly env (plus the sanitizer options);
// ChildAction below does the work. Returns what it wrote to BRENVO_CHILD_OUT.
json run_child(const fs::path& out, std::map<std::string, std::string> env) {
  // emplace leaves an existing key alone, so a value the test passes in wins over the one
  // inherited here. The same holds for PATH below, which is a default for tests that don't set it,
  // while BRENVO_CHILD_OUT is assigned and always replaces.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep))
      env.emplace(keep, v);
  env.emplace("PATH", "/usr/bin:/bin");
  env["BRENVO_CHILD_OUT"] = out.string();
  // envp points into these strings. The list is filled completely before the first pointer is
  // taken, since a later push_back could move the strings, and it has to live until posix_spawn
  // returns.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env)
    env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  auto self = platform::current_exe();
  // ChildAction ends the child when the test program starts, so no test body is reached there. If
  // it did not act, the filter would still keep the child from running the whole suite again.
  std::string filter = "--gtest_filter=PlatformChild.DISABLED_Run";
  std::string also = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {self->data(), filter.data(), also.data(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is dropped, as the result travels through the file. Standard error stays
  // connected, so the child's complaint about an unknown action remains visible.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns the error number itself and does not report through errno.
  int rc = posix_spawn(&pid, self->c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start the child: " << rc;
    return json();
  }
  int status = 0;
  // The output file is read only after the child has ended, so it is complete by then and no
  // polling is needed, unlike in wait_for_call.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::string text = read_text(out);
  // json::parse would throw on an empty text. Returning null instead lets the caller's comparison
  // fail and, in the table tests, the remaining rows still run.
  if (text.empty()) {
    ADD_FAILURE() << "the child wrote nothing";
    return json();
  }
  return json::parse(text);
}

// A missing value becomes JSON null, which is how the row without a usable HOME spells its
// expectations.
json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// The child's side. It acts when the test program starts, before any global
// test environment (one of them sets BRENVO_SYSTEM_ROOT) can change what the
// parent gave it, and then ends the process.
void run_child_action(const char* out) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string action = env("BRENVO_CHILD_ACTION");
  json result;
  if (action == "report") {
    using platform::KnownFolder;
    result = {
        {"roaming", optional_json(platform::known_folder(KnownFolder::RoamingAppData))},
        {"local", optional_json(platform::known_folder(KnownFolder::LocalAppData))},
        {"pictures", optional_json(platform::known_folder(KnownFolder::Pictures))},
        {"profile", optional_json(platform::known_folder(KnownFolder::Profile))},
        {"system_root", platform::system_root()},
        {"host_path", platform::host_path("C:\\x")},
        {"elevated", platform::is_elevated()},
    };
  } else if (action == "spawn") {
    auto st = platform::spawn_detached(env("BRENVO_CHILD_EXE"), {env("BRENVO_CHILD_ARG")});
    // error() is asked for only after a failure; a success writes "" so that both outcomes have
    // the same two keys.
    result = {{"ok", st.ok()}, {"error", st.ok() ? "" : st.error()}};
  } else if (action == "start") {
    // The waited-for starts (run to their end here) and the hidden one.
    const std::string how = env("BRENVO_CHILD_HOW"), exe = env("BRENVO_CHILD_EXE");
    brenvo::Status st;
    if (how == "hidden") {
      st = platform::processes().start_hidden(exe, env("BRENVO_CHILD_CWD"));
    } else {
      // O_CLOEXEC closes this descriptor on exec, so start_child_fd itself has to make the file
      // reachable for the new program. Should the open fail, the start goes by path, and the test
      // notices: it expects wine to get /proc/self/fd/3 and not the path.
      int fd = how == "child_fd" ? ::open(exe.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      auto child = fd >= 0 ? platform::start_child_fd(fd, exe, {"-windowed"})
                           : platform::start_child(exe, {"-windowed"});
      // Only whether the start worked is reported; how the program ended is ignored.
      if (child)
        (void)platform::wait_child(*child);
      else
        st = brenvo::err(child.error());
      if (fd >= 0)
        ::close(fd);
    }
    result = {{"ok", st.ok()}, {"error", st.ok() ? "" : st.error()}};
  } else if (action == "open") {
    result = {{"code", platform::shell_open(env("BRENVO_CHILD_TARGET"))}};
  } else if (action == "reveal") {
    result = {{"code", platform::shell_reveal(env("BRENVO_CHILD_TARGET"))}};
  } else {
    // Nothing is written in this case, so the parent reports both the exit status 2 and the
    // missing output.
    std::fprintf(stderr, "unknown child action '%s'\n", action.c_str());
    platform::exit_process(2);
  }
  // The temporary stream is closed at the end of this statement, before exit_process ends the
  // process. A named stream would still be open at that point and might lose its buffered text.
  std::ofstream(out) << result.dump();
  platform::exit_process(0);
}

// Turns the test binary into the helper process when BRENVO_CHILD_OUT is set; without that
// variable it does nothing and a normal run goes on as usual.
class ChildAction : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest&) override {
    if (const char* out = std::getenv("BRENVO_CHILD_OUT"))
      run_child_action(out);
  }
};

// The initializer runs before main, so the listener is in place when the tests are started. gtest
// takes ownership of the object, and nothing reads the variable itself.
[[maybe_unused]] const bool child_action_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ChildAction);
  return true;
}();

using PlatformEnv = TempDir;

// Relative paths count as unset: "relative/cache" gives way to /h/.cache, and a relative HOME
// leaves all four folders null. Pictures comes from user-dirs.dirs in the configuration directory,
// where $HOME/Bilder becomes /h/Bilder, else it is /h/Pictures. BRENVO_SYSTEM_ROOT beats
// XDG_DATA_HOME and loses its trailing slash. Only BRENVO_UNELEVATED=1 turns elevation off; "0"
// and unset both leave it on.
TEST_F(PlatformEnv, KnownFoldersSystemRootAndElevationFollowTheEnvironment) {
  const std::string cfg = (dir_ / "cfg").string();
  write_text(dir_ / "cfg" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  const std::string sys = (dir_ / "sys").string();
  const struct {
    const char* label;
    std::map<std::string, std::string> env;
    json expected;
  } cases[] = {
      {"XDG variables, relative ones ignored",
       {{"HOME", "/h"},
        {"XDG_CONFIG_HOME", cfg},
        {"XDG_CACHE_HOME", "relative/cache"},
        {"XDG_DATA_HOME", "/d"},
        {"BRENVO_UNELEVATED", "1"}},
       {{"roaming", cfg},
        {"local", "/h/.cache"},
        {"pictures", "/h/Bilder"},
        {"profile", "/h"},
        {"system_root", "/d/brenvo/system"},
        {"host_path", "/d/brenvo/system/drive_c/x"},
        {"elevated", false}}},
      {"HOME only",
       {{"HOME", "/h"}, {"BRENVO_UNELEVATED", "0"}},
       {{"roaming", "/h/.config"},
        {"local", "/h/.cache"},
        {"pictures", "/h/Pictures"},
        {"profile", "/h"},
        {"system_root", "/h/.local/share/brenvo/system"},
        {"host_path", "/h/.local/share/brenvo/system/drive_c/x"},
        {"elevated", true}}},
      {"no usable HOME, explicit system root",
       {{"HOME", "relative"}, {"BRENVO_SYSTEM_ROOT", sys + "/"}, {"XDG_DATA_HOME", "/ignored"}},
       {{"roaming", nullptr},
        {"local", nullptr},
        {"pictures", nullptr},
        {"profile", nullptr},
        {"system_root", sys},
        {"host_path", sys + "/drive_c/x"},
        {"elevated", true}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto env = c.env;
    env["BRENVO_CHILD_ACTION"] = "report";
    // A new output name for each row keeps an earlier row's result from being read if a child
    // writes nothing.
    EXPECT_EQ(run_child(dir_ / ("report" + std::to_string(n++)), env), c.expected) << c.label;
  }
}

TEST_F(PlatformEnv, WindowsProgramRunsThroughWineFromPath) {
  const fs::path sys = dir_ / "sys";
  // The length is given because the text contains a NUL, which would otherwise end it after three
  // bytes. The file gets no execute permission and the start still succeeds, as wine is the
  // program that is executed.
  write_text(sys / "drive_c" / "Games" / "game.exe", std::string("MZ\x90\0", 4));
  fs::path wine = recorder_copy(dir_ / "bin" / "wine");
  // The first PATH entry does not exist, so the search for wine has to go on to the next one.
  json r = run_child(dir_ / "out",
                     {{"BRENVO_CHILD_ACTION", "spawn"},
                      {"BRENVO_SYSTEM_ROOT", sys.string()},
                      {"BRENVO_CHILD_EXE", "C:\\Games\\game.exe"},
                      {"BRENVO_CHILD_ARG", "-windowed"},
                      {"PATH", (dir_ / "empty").string() + ":" + (dir_ / "bin").string()}});
  EXPECT_EQ(r, json({{"ok", true}, {"error", ""}}));
  // Wine is handed the mapped Linux path, not the "C:\Games\game.exe" that the caller passed.
  EXPECT_EQ(wait_for_call(wine.string() + ".calls"),
            json({wine.string(), (sys / "drive_c" / "Games" / "game.exe").string(), "-windowed"}));
}

TEST_F(PlatformEnv, WindowsProgramWithoutWineFailsClearly) {
  // The two bytes "MZ" under an .exe name are enough for the file to be treated as a Windows
  // program, so the answer is the message about wine and not a system error.
  write_text(dir_ / "game.exe", "MZ");
  fs::create_directories(dir_ / "empty");
  json r = run_child(dir_ / "out", {{"BRENVO_CHILD_ACTION", "spawn"},
                                    {"BRENVO_CHILD_EXE", (dir_ / "game.exe").string()},
                                    {"PATH", (dir_ / "empty").string()}});
  EXPECT_EQ(r, json({{"ok", false},
                     {"error", "Не удалось запустить программу Windows: wine не установлен"}}));
}

// Unlike the detached start, these start a Windows program as it is when
// wine is missing, and the system refuses it.
TEST_F(PlatformEnv, WaitedAndHiddenStartsRunWindowsProgramsThroughWineWhenInstalled) {
  const std::string exe = (dir_ / "setup.exe").string();
  write_text(exe, std::string("MZ\x90\0", 4) + std::string(60, '\0'));
  // With the execute bit set, the start without wine gets past the permission check and fails on
  // the format, error 8. Without the bit it would be "Permission denied", error 13.
  fs::permissions(exe, fs::perms::owner_all);
  fs::path wine = recorder_copy(dir_ / "bin" / "wine");
  fs::create_directories(dir_ / "empty");
  const json started = {{"ok", true}, {"error", ""}};
  const json refused = {{"ok", false}, {"error", "Exec format error (os error 8)"}};
  // The expected calls differ by way of starting: "child" passes the path, "child_fd" the open
  // descriptor's path under /proc, and "hidden" has no arguments to pass, so "-windowed" is
  // absent.
  const struct {
    const char* how;
    bool wine_on_path;
    json result;
    json call; // null: wine never ran
  } cases[] = {
      {"child", true, started, {wine.string(), exe, "-windowed"}},
      {"child_fd", true, started, {wine.string(), "/proc/self/fd/3", "-windowed"}},
      {"hidden", true, started, {wine.string(), exe}},
      {"child", false, refused, nullptr},
      {"child_fd", false, refused, nullptr},
      {"hidden", false, refused, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path calls = wine.string() + ".calls";
    // The recorder appends and wait_for_call reads the first line, so a record left by the
    // previous row would be taken for this one. The rows without wine also need the file gone to
    // show that nothing ran.
    fs::remove(calls);
    json r = run_child(dir_ / ("out" + std::to_string(n++)),
                       {{"BRENVO_CHILD_ACTION", "start"},
                        {"BRENVO_CHILD_HOW", c.how},
                        {"BRENVO_CHILD_EXE", exe},
                        {"BRENVO_CHILD_CWD", dir_.string()},
                        {"PATH", (dir_ / (c.wine_on_path ? "bin" : "empty")).string()}});
    EXPECT_EQ(r, c.result) << c.how << " " << c.wine_on_path;
    if (!c.call.is_null())
      EXPECT_EQ(wait_for_call(calls), c.call) << c.how;
    else
      EXPECT_FALSE(fs::exists(calls)) << c.how;
  }
}

TEST_F(PlatformEnv, ShellOpenStartsXdgOpenWithTheHostPath) {
  const fs::path sys = dir_ / "sys";
  fs::path opener = recorder_copy(dir_ / "bin" / "xdg-open");
  json r = run_child(dir_ / "out", {{"BRENVO_CHILD_ACTION", "open"},
                                    {"BRENVO_SYSTEM_ROOT", sys.string()},
                                    {"BRENVO_CHILD_TARGET", "C:\\Users\\a b"},
                                    {"PATH", (dir_ / "bin").string()}});
  // 33 is the code for a successful start, here and in the reveal test; a missing opener gives 2.
  EXPECT_EQ(r, json({{"code", 33}}));
  // The blank in "a b" reaches xdg-open inside a single argument, with no quoting added.
  EXPECT_EQ(wait_for_call(opener.string() + ".calls"),
            json({opener.string(), (sys / "drive_c" / "Users" / "a b").string()}));
}

// The missing opener is reported as a code, not as a crash or a failed child: run_child still
// expects exit status 0.
TEST_F(PlatformEnv, ShellOpenWithoutXdgOpenIsFileNotFound) {
  fs::create_directories(dir_ / "empty");
  json r = run_child(dir_ / "out", {{"BRENVO_CHILD_ACTION", "open"},
                                    {"BRENVO_CHILD_TARGET", "https://example.org/"},
                                    {"PATH", (dir_ / "empty").string()}});
  EXPECT_EQ(r, json({{"code", 2}}));
}

// The file manager's own service first; where none answers, the opener on
// the folder.
TEST_F(PlatformEnv, ShellRevealSelectsTheFileElseOpensItsFolder) {
  const fs::path sys = dir_ / "sys";
  // The name holds a space, a percent sign and a quote, each of which must be escaped in the file
  // URI. Neither the file nor its folder is created, so the folder to open has to come from the
  // path text alone.
  const fs::path file = sys / "drive_c" / "Shots" / "a b%'.png";
  fs::path gdbus = recorder_copy(dir_ / "bus" / "gdbus");
  fs::path opener = recorder_copy(dir_ / "bin" / "xdg-open");
  const struct {
    const char* label;
    std::string path;
    const char* gdbus_exit;
    bool opened;
  } cases[] = {
      {"the service answers", (dir_ / "bus").string() + ":" + (dir_ / "bin").string(), "0", false},
      {"the service is missing", (dir_ / "bus").string() + ":" + (dir_ / "bin").string(), "1",
       true},
      {"no gdbus at all", (dir_ / "bin").string(), "0", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Both logs are cleared, since the rows share the two recorders and the last check depends on
    // a log being absent.
    fs::remove(gdbus.string() + ".calls");
    fs::remove(opener.string() + ".calls");
    json r = run_child(dir_ / ("out" + std::to_string(n++)),
                       {{"BRENVO_CHILD_ACTION", "reveal"},
                        {"BRENVO_SYSTEM_ROOT", sys.string()},
                        {"BRENVO_CHILD_TARGET", "C:\\Shots\\a b%'.png"},
                        {"RECORDER_EXIT", c.gdbus_exit},
                        {"PATH", c.path}});
    EXPECT_EQ(r, json({{"code", 33}})) << c.label;
    if (c.path.find("bus") != std::string::npos) {
      // The URI list is written as text with single quotes around each entry, so a bare quote in
      // the name would end the entry early; it goes in as %27. The slashes stay as they are, and
      // the last, empty argument is the startup id that ShowItems takes.
      EXPECT_EQ(wait_for_call(gdbus.string() + ".calls"),
                json({gdbus.string(), "call", "--session", "--dest", "org.freedesktop.FileManager1",
                      "--object-path", "/org/freedesktop/FileManager1", "--method",
                      "org.freedesktop.FileManager1.ShowItems",
                      "['file://" + (sys / "drive_c" / "Shots").string() + "/a%20b%25%27.png']", ""}))
          << c.label;
    }
    if (c.opened) {
      // The opener gets the folder as a plain Linux path, without the escapes used for the URI.
      EXPECT_EQ(wait_for_call(opener.string() + ".calls"),
                json({opener.string(), file.parent_path().string()}))
          << c.label;
    } else {
      EXPECT_FALSE(fs::exists(opener.string() + ".calls")) << c.label;
    }
  }
}

} // namespace
