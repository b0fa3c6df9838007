// The parse helper's confinement as the core starts it (run_filter, its
// input a file of its own): a probe built as the helper is confines itself
// the same way, then tries what it must not be able to do.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/confine.h"

namespace {

const std::string kProbe = std::string(BRENVO_BIN_DIR) + "/fake-confine_probe";

// The probe's lines by their first word (or two, for the limits).
std::map<std::string, std::string> probe(unsigned long long bytes, unsigned long long cpu_ns,
                                         const std::string& file, const std::string& input) {
  auto run = platform::run_filter(kProbe, {std::to_string(bytes), std::to_string(cpu_ns), file},
                                  input, 1 << 16, std::chrono::seconds(120));
  EXPECT_TRUE(run) << (run ? "" : run.error());
  if (!run)
    return {};
  EXPECT_EQ(run->status, 0) << run->err;
  std::map<std::string, std::string> out;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (line.rfind("limit ", 0) == 0)
      space = line.find(' ', space + 1);
    out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return out;
}

TEST(Confine, NoFileNoSocketNoProcess) {
  const std::string page(100000, 'p');
  // A file anyone may read: only the limits stand in the way.
  auto said = probe(1u << 30, 5'000'000'000ull, kProbe, page);
  // Its own input it reads whole.
  EXPECT_EQ(said["input"], std::to_string(page.size()));
  const std::pair<const char*, int> refused[] = {
      {"open", EMFILE}, {"inet-socket", EMFILE}, {"local-socket", EMFILE}, {"dup", EMFILE},
      {"fork", EAGAIN}, {"raise", EPERM},        {"reopen", EMFILE},
  };
  for (const auto& [what, e] : refused)
    EXPECT_EQ(said[what], "refused " + std::to_string(e)) << what;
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
  auto said = probe(1ull << 50, budget_s * 1'000'000'000ull, kProbe, "x");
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
