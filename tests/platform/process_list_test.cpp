// Process snapshots from /proc and ending processes, with real copies of the
// fake client's sleeper under the client's names.
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "core/game/launch.h"
#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/paths.h"
#include "platform/windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
const std::string kFakeClient = std::string(BRENVO_BIN_DIR) + "/fake-rage_client";

std::optional<platform::ProcessInfo> find_pid(int pid) {
  auto list = platform::proc_snapshot();
  if (!list)
    return std::nullopt;
  for (auto& p : *list)
    if (p.pid == pid)
      return p;
  return std::nullopt;
}

struct ProcessListTest : ::testing::Test {
  fake::TempFolders folders;
  std::string copy(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    std::string path = folder + "/" + name;
    fs::copy_file(kFakeClient, path);
    return path;
  }
};

// The snapshot as it was taken before it stopped reading stat and whole
// command lines: every answer of today's must be one of these.
std::optional<std::vector<platform::ProcessInfo>> reference_snapshot() {
  auto read_small = [](int dirfd, const char* name) {
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return std::string();
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > 65536)
        break;
    }
    close(fd);
    return out;
  };
  auto state = [](const std::string& stat) {
    size_t p = stat.rfind(')');
    return p == std::string::npos || p + 2 >= stat.size() ? '?' : stat[p + 2];
  };
  DIR* d = opendir("/proc");
  if (!d)
    return std::nullopt;
  std::vector<platform::ProcessInfo> out;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end)
      continue;
    int pfd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0)
      continue;
    std::string stat = read_small(pfd, "stat");
    if (stat.empty() || state(stat) == 'Z' || state(stat) == 'X') {
      close(pfd);
      continue;
    }
    platform::ProcessInfo info;
    info.pid = static_cast<int>(pid);
    char buf[4096];
    ssize_t n = readlinkat(pfd, "exe", buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
      info.exe.assign(buf, static_cast<size_t>(n));
    std::string cmdline = read_small(pfd, "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    close(pfd);
    info.name = platform::base_name(argv0.empty() ? info.exe : argv0);
    if (info.name.empty())
      continue;
    out.push_back(std::move(info));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  return out;
}

using Entry = std::tuple<int, std::string, std::string>;
std::map<int, Entry> by_pid(const std::vector<platform::ProcessInfo>& list) {
  std::map<int, Entry> out;
  for (const auto& p : list)
    out[p.pid] = {p.pid, p.name, p.exe};
  return out;
}

// The sleeper started under an argv[0] of our choosing; killed and reaped at the end.
struct Sleeper {
  pid_t pid = -1;
  explicit Sleeper(std::vector<std::string> argv) {
    std::vector<char*> c;
    for (auto& a : argv)
      c.push_back(a.data());
    c.push_back(nullptr);
    if (posix_spawn(&pid, kFakeClient.c_str(), nullptr, nullptr, c.data(), environ) != 0)
      pid = -1;
  }
  ~Sleeper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(BaseNameTest, SplitsOnBothSeparators) {
  EXPECT_EQ(platform::base_name("/a/b/c.exe"), "c.exe");
  EXPECT_EQ(platform::base_name("C:\\RAGEMP\\ragemp_v.exe"), "ragemp_v.exe");
  EXPECT_EQ(platform::base_name("C:\\x/y\\z"), "z");
  EXPECT_EQ(platform::base_name("plain"), "plain");
}

TEST_F(ProcessListTest, NamesComeWholeFromTheCommandLineAndZombiesAreLeftOut) {
  // 17 bytes: the kernel's short name would cut it to "ragemp_update.e".
  std::string exe = copy(folders.root + "/rage", "ragemp_update.exe");
  fake::Subprocess p({exe, "--sleep", "30"}, {}, false);
  ASSERT_TRUE(p.started());
  std::optional<platform::ProcessInfo> got;
  for (int i = 0; i < 3000 && !got; ++i) {
    got = find_pid(p.pid());
    if (!got)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "ragemp_update.exe");
  EXPECT_EQ(got->exe, exe);

  // A child that ended and was not collected yet is a zombie.
  fake::Subprocess z({"/bin/true"}, {}, false);
  ASSERT_TRUE(z.started());
  std::string state;
  for (int i = 0; i < 6000; ++i) {
    std::ifstream st("/proc/" + std::to_string(z.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(st)), {});
    if (auto r = text.rfind(')'); r != std::string::npos && r + 2 < text.size())
      state = text.substr(r + 2, 1);
    if (state == "Z")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(state, "Z");
  EXPECT_EQ(find_pid(z.pid()), std::nullopt);
  z.wait(fake::kHangMs);
  p.kill_now();
  p.wait(fake::kHangMs);
}

TEST_F(ProcessListTest, HungClientsEndOnlyInsideTheClientFolder) {
  const std::string rage = folders.root + "/RAGE MP";
  std::vector<std::unique_ptr<fake::Subprocess>> inside;
  for (const char* name : {"ragemp_ui.exe", "ragemp_ui.exe", "ragemp_v.exe"}) {
    std::string exe = fs::exists(rage + "/" + name) ? rage + "/" + name : copy(rage, name);
    inside.push_back(
        std::make_unique<fake::Subprocess>(std::vector<std::string>{exe, "--sleep", "30"},
                                           std::map<std::string, std::string>{}, false));
  }
  fake::Subprocess outside({copy(folders.root + "/other", "updater.exe"), "--sleep", "30"}, {},
                           false);
  for (int i = 0; i < 3000; ++i) {
    bool all = find_pid(outside.pid()).has_value();
    for (auto& p : inside)
      all = all && find_pid(p->pid()).has_value();
    if (all)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(brenvo::end_hung_clients(rage), 3);
  for (auto& p : inside)
    EXPECT_EQ(p->wait(fake::kHangMs), 128 + SIGKILL);
  EXPECT_TRUE(outside.running());
  // A pid whose program changed since the snapshot is not ended.
  EXPECT_FALSE(platform::processes().terminate(outside.pid(), "/bin/other"));
  EXPECT_TRUE(outside.running());
  outside.kill_now();
  outside.wait(fake::kHangMs);
}

// A game another program runs on the machine is not the one a test started:
// the test build's process list holds only the test's world, what the test
// started, what carries its system root in the environment, and what runs
// from under that root. The strays run apart from the test (setsid --fork:
// not its children), as programs of another test or user would.
TEST_F(ProcessListTest, AGameRunningOutsideTheTestsWorldIsNotSeen) {
  fake::XvfbDisplay x;
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  const std::string root = folders.root + "/system";
  platform::set_system_root_override(root);
  const std::string focus_window = std::string(BRENVO_BIN_DIR) + "/fake-focus_window";
  const std::string under_root = root + "/drive_c/Games/fake-focus_window";
  fs::create_directories(root + "/drive_c/Games");
  fs::copy_file(focus_window, under_root);
  auto desktop = platform::make_x11_desktop(x.display());
  struct Case {
    const char* label;
    std::string program, root_env; // root_env empty: none
    bool seen;
  } cases[] = {
      {"a stray with no system root", focus_window, "", false},
      {"a stray of another test's world", focus_window, folders.root + "/elsewhere", false},
      {"one started with this root", focus_window, root, true},
      {"one running from under this root", under_root, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake::Subprocess apart({"/usr/bin/setsid", "--fork", c.program, "--argv0", "GTA5.exe"},
                           {{"DISPLAY", x.display()}, {"BRENVO_SYSTEM_ROOT", c.root_env}});
    auto line = apart.read_line(fake::kHangMs);
    ASSERT_TRUE(line && line->rfind("window ", 0) == 0) << line.value_or("(none)");
    struct Ended {
      int pid;
      ~Ended() {
        if (pid <= 0)
          return;
        ::kill(pid, SIGKILL);
        // Gone from the list before the next case looks.
        for (int i = 0; i < 3000 && !platform::process_name(pid).empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } stray{desktop->pid_of(std::stoull(line->substr(7)))};
    ASSERT_GT(stray.pid, 0);
    ASSERT_EQ(platform::process_name(stray.pid), "GTA5.exe");
    EXPECT_EQ(brenvo::any_process_running(brenvo::GAME_PROCESS_NAMES), c.seen);
  }
  platform::set_system_root_override(std::nullopt);
}

TEST(ProcessSnapshotTest, AgreesWithTheReferenceOnStartedProcessesAndTheLiveList) {
  // argv and the name expected, or "" when only the reference can say (left out or cut).
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"C:\\x\\GTA5.exe", "--sleep", "30"}, "GTA5.exe"},
      {{"", "--sleep", "30"}, "fake-rage_client"}, // the executable's name then
      {{"C:\\games\\", "--sleep", "30"}, ""},      // nothing after the separator
      {{"/" + std::string(5000, 'a') + "/ragemp_ui.exe", "--sleep", "30"}, "ragemp_ui.exe"},
      {{"C:\\" + std::string(70000, 'b') + "\\GTA5.exe", "--sleep", "30"}, ""},
  };
  std::vector<std::string> long_line = {kFakeClient, "--sleep", "30"};
  for (int i = 0; i < 60; ++i)
    long_line.push_back(std::string(2000, static_cast<char>('a' + i % 26)));
  cases.push_back({long_line, "fake-rage_client"});
  // argv[0]s around the first read's end, with both separators anywhere.
  std::mt19937 rng(16);
  for (int i = 0; i < 6; ++i) {
    std::string a(4090 + rng() % 16 + (i % 2) * 4096, 'x');
    for (auto& c : a)
      c = "ab/\\."[rng() % 5];
    cases.push_back({{a, "--sleep", "30"}, ""});
  }
  std::vector<std::unique_ptr<Sleeper>> started;
  for (auto& [argv, name] : cases) {
    started.push_back(std::make_unique<Sleeper>(argv));
    ASSERT_GT(started.back()->pid, 0);
  }
  Sleeper zombie({kFakeClient, "--sleep", "0"});
  // Until every sleeper runs the fake client and the zombie has ended.
  for (int i = 0; i < 6000; ++i) {
    auto ref = by_pid(*reference_snapshot());
    bool ready = !ref.count(zombie.pid) && fs::exists("/proc/" + std::to_string(zombie.pid));
    for (auto& s : started) {
      std::error_code ec;
      ready = ready && fs::read_symlink("/proc/" + std::to_string(s->pid) + "/exe", ec) ==
                           fs::path(kFakeClient);
    }
    if (ready)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto ref = by_pid(*reference_snapshot());
  auto now = platform::proc_snapshot();
  ASSERT_TRUE(now);
  auto got = by_pid(*now);
  for (size_t i = 0; i < cases.size(); ++i) {
    int pid = started[i]->pid;
    SCOPED_TRACE("case " + std::to_string(i));
    ASSERT_EQ(got.count(pid), ref.count(pid));
    if (ref.count(pid)) {
      EXPECT_EQ(got[pid], ref[pid]);
    }
    if (!cases[i].second.empty()) {
      EXPECT_EQ(std::get<1>(got[pid]), cases[i].second);
    }
  }
  EXPECT_EQ(got.count(started[2]->pid), 0u);
  EXPECT_EQ(got.count(zombie.pid), 0u);

  // The live list: others start and end processes meanwhile, so a take counts
  // when every process it lists, and only those, is listed alike by the
  // reference just before or just after.
  bool agreed = false;
  for (int attempt = 0; attempt < 10 && !agreed; ++attempt) {
    auto before = by_pid(*reference_snapshot());
    auto live = by_pid(*platform::proc_snapshot());
    auto after = by_pid(*reference_snapshot());
    agreed = true;
    for (auto& [pid, entry] : live)
      agreed = agreed && ((before.count(pid) && before[pid] == entry) ||
                          (after.count(pid) && after[pid] == entry));
    for (auto& [pid, entry] : before)
      agreed = agreed && (live.count(pid) || !after.count(pid) || after[pid] != entry);
  }
  EXPECT_TRUE(agreed);
}

// A /proc-shaped tree with no stat files: the executable and the command line
// are all a snapshot reads.
TEST(ProcessSnapshotTest, NeedsOnlyTheExecutableAndTheCommandLine) {
  fake::TempFolders folders;
  const std::string root = folders.root + "/proc";
  auto process = [&](const std::string& pid, const char* exe, const std::string& cmdline) {
    fs::create_directories(root + "/" + pid);
    if (exe)
      fs::create_symlink(exe, root + "/" + pid + "/exe");
    fake::write_file(root + "/" + pid + "/cmdline", cmdline);
  };
  using namespace std::string_literals;
  process("100", "/opt/game/GTA5.exe", "C:\\x\\GTA5.exe\0-x\0"s);
  process("101", nullptr, "");                    // a zombie: neither
  process("102", "/usr/bin/sleep", "");           // no command line: the executable's name
  process("103", "/usr/bin/a", "C:\\games\\\0"s); // no name at all
  fs::create_directory_symlink("100", root + "/self");
  auto list = platform::proc_snapshot(root);
  ASSERT_TRUE(list);
  std::vector<Entry> got;
  for (auto& p : *list)
    got.emplace_back(p.pid, p.name, p.exe);
  EXPECT_EQ(got, (std::vector<Entry>{{100, "GTA5.exe", "/opt/game/GTA5.exe"},
                                     {102, "sleep", "/usr/bin/sleep"}}));
}

} // namespace
