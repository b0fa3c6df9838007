// The parse helper's confinement as the core starts it (run_filter, its
// input a file of its own): a probe built as the helper is confines itself
// the same way, then tries what it must not be able to do.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/confine.h"

namespace {

const std::string kProbe = std::string(BRENVO_BIN_DIR) + "/fake-confine_probe";

struct Probe {
  platform::FilterRun run;
  std::map<std::string, std::string> said; // the lines by their first word (two for the limits)
};

Probe probe(const char* mode, unsigned long long bytes, unsigned long long cpu_ns, pid_t target,
            const std::vector<std::string>& tries, const std::string& input = "page") {
  std::vector<std::string> args = {mode, std::to_string(bytes), std::to_string(cpu_ns), kProbe,
                                   std::to_string(target)};
  args.insert(args.end(), tries.begin(), tries.end());
  auto run = platform::run_filter(kProbe, args, input, 1 << 16, std::chrono::seconds(120));
  EXPECT_TRUE(run) << (run ? "" : run.error());
  Probe p;
  if (!run)
    return p;
  p.run = std::move(*run);
  std::istringstream lines(p.run.out);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (line.rfind("limit ", 0) == 0)
      space = line.find(' ', space + 1);
    p.said[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return p;
}

// A process of the user the probe runs as (nobody when the tests run as
// root, as the helper then does), so that only the filter stands between
// the probe and it: the launcher's place.
class Target {
public:
  Target() {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                               ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(1);
      ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      for (;;)
        ::pause();
    }
  }
  ~Target() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

// The limits alone, without the filter, still refuse each on their own.
TEST(Confine, TheLimitsAloneRefuseFilesSocketsAndProcesses) {
  const std::string page(100000, 'p');
  // A file anyone may read: only the limits stand in the way.
  Probe p = probe("limits", 1u << 30, 5'000'000'000ull, 0,
                  {"open", "inet-socket", "local-socket", "dup", "fork", "raise", "reopen"}, page);
  EXPECT_EQ(p.run.status, 0) << p.run.err;
  // Its own input it reads whole.
  EXPECT_EQ(p.said["input"], std::to_string(page.size()));
  const std::pair<const char*, int> refused[] = {
      {"open", EMFILE}, {"inet-socket", EMFILE}, {"local-socket", EMFILE}, {"dup", EMFILE},
      {"fork", EAGAIN}, {"raise", EPERM},        {"reopen", EMFILE},
  };
  for (const auto& [what, e] : refused)
    EXPECT_EQ(p.said[what], "refused " + std::to_string(e)) << what;
}

// Calls that need no descriptor at all (signals, tracing, reading another
// process's memory) and every other call outside the parse's own end the
// helper before they do anything.
TEST(Confine, AnyOtherCallEndsTheHelper) {
  Target launcher;
  ASSERT_GT(launcher.pid(), 0);
  const char* calls[] = {"kill",       "tgkill",      "ptrace",       "vm-read", "open",
                         "reopen",     "inet-socket", "local-socket", "dup",     "fork",
                         "exec",       "raise",       "exec-map",     "x32",     "i386",
                         "futex-wait", "futex-shared"};
  for (const char* call : calls) {
    int ends = 128 + SIGSYS;
    // A kernel without the 32-bit entry faults at it, filter or none.
    if (std::string(call) == "i386" &&
        probe("limits", 1u << 30, 5'000'000'000ull, 0, {call}).run.status == 128 + SIGSEGV)
      ends = 128 + SIGSEGV;
    Probe p = probe("full", 1u << 30, 5'000'000'000ull, launcher.pid(), {call});
    EXPECT_EQ(p.run.status, ends) << call << ": " << p.run.out << p.run.err;
    // The page was read and said; the call itself never answered.
    EXPECT_EQ(p.run.out, "input 4\n") << call;
  }
}

// What the parse needs still works under the filter: its memory, memory
// refused as a page past its budget meets it (the std::bad_alloc unwinds, so
// the helper ends by its abort, never as a forbidden call would), and the
// abort of a failed assertion, which tells the core the page ended the parser.
TEST(Confine, WhatTheParseNeedsStillWorks) {
  Probe p = probe("full", 1u << 30, 5'000'000'000ull, 0, {"memory"});
  EXPECT_EQ(p.run.status, 0) << p.run.err;
  EXPECT_EQ(p.said["memory"], "done");
  Probe refused = probe("full", 256u << 20, 5'000'000'000ull, 0, {"allocate", "futex-wake"});
  EXPECT_EQ(refused.run.status, 0) << refused.run.out << refused.run.err;
  EXPECT_EQ(refused.said["allocate"], "refused " + std::to_string(ENOMEM));
  EXPECT_EQ(refused.said["futex-wake"], "done");
  Probe aborted = probe("full", 1u << 30, 5'000'000'000ull, 0, {"abort"});
  EXPECT_EQ(aborted.run.status, 128 + SIGABRT) << aborted.run.out << aborted.run.err;
}

// Restores a limit of this process when it goes.
struct SavedLimit {
  int resource;
  rlimit saved{};
  explicit SavedLimit(int r) : resource(r) { ::getrlimit(r, &saved); }
  ~SavedLimit() { ::setrlimit(resource, &saved); }
};

// A soft limit the parent holds below the helper's budget stays: the helper
// is bound by the lower of the two, the hard limit by its budget.
TEST(Confine, ALowerLimitOfTheParentStays) {
  SavedLimit as(RLIMIT_AS), cpu(RLIMIT_CPU);
  size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0u);
  rusage used{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &used), 0);
  // Far above what this process maps and has spent, far below the probe's budget.
  rlimit lower_as = as.saved, lower_cpu = cpu.saved;
  lower_as.rlim_cur = std::min<rlim_t>(as.saved.rlim_max, pages * ::sysconf(_SC_PAGESIZE) + (1ull << 40));
  lower_cpu.rlim_cur = std::min<rlim_t>(cpu.saved.rlim_max, used.ru_utime.tv_sec + 1000);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &lower_as), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_CPU, &lower_cpu), 0);
  const unsigned long long budget_s = 100000;
  auto said = probe("limits", 1ull << 50, budget_s * 1'000'000'000ull, 0, {}, "x").said;
  ::setrlimit(RLIMIT_AS, &as.saved);
  ::setrlimit(RLIMIT_CPU, &cpu.saved);
  std::istringstream as_line(said["limit as"]), cpu_line(said["limit cpu"]);
  unsigned long long as_soft = 0, as_hard = 0, cpu_soft = 0, cpu_hard = 0;
  ASSERT_TRUE(as_line >> as_soft >> as_hard) << said["limit as"];
  ASSERT_TRUE(cpu_line >> cpu_soft >> cpu_hard) << said["limit cpu"];
  EXPECT_EQ(as_soft, lower_as.rlim_cur);
  EXPECT_GT(as_hard, 1ull << 50);
  EXPECT_EQ(cpu_soft, lower_cpu.rlim_cur);
  EXPECT_EQ(cpu_hard, budget_s + 2);
}

} // namespace
