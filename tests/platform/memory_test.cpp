// Memory status from /proc/meminfo, which processes a cleaning may page out
// (a table over made-up process trees, and the real /proc with one child this
// test starts), and large blocks handed back when freed.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fakes/subprocess.h"

namespace platform {
namespace {

TEST(Meminfo, TotalAndAvailableInBytes) {
  const std::string dir = fake::make_temp_dir();
  fake::write_file(dir + "/meminfo", "MemTotal:       16318412 kB\nMemFree:         1204 kB\n"
                                     "MemAvailable:    8159206 kB\nBuffers:  12 kB\n");
  fake::write_file(dir + "/no-available", "MemTotal: 16318412 kB\nMemFree: 1204 kB\n");
  auto m = memory_read(dir + "/meminfo");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16318412ull * 1024);
  EXPECT_EQ(m->available, 8159206ull * 1024);
  EXPECT_FALSE(parse_meminfo(fake::read_file(dir + "/no-available")));
  EXPECT_FALSE(parse_meminfo("MemTotal: lots\nMemAvailable: 1 kB\n"));
  // Without a readable file the system call answers.
  auto fallback = memory_read(dir + "/missing");
  ASSERT_TRUE(fallback);
  EXPECT_GT(fallback->total, 0u);
  EXPECT_LE(fallback->available, fallback->total);
}

TEST(PageOutChoice, SameUserOrOwnDescendantsAsRoot) {
  // 1 init (root); 50 us; 51, 52 our children (52 switched to user 1000);
  // 53 a grandchild; 60 a root daemon; 70, 71 user 1000's shell and editor;
  // 80 user 2000's.
  const std::vector<ProcFacts> tree = {
      {1, 0, 0},      {50, 1, 0},     {51, 50, 0},    {52, 50, 1000}, {53, 51, 0},
      {60, 1, 0},     {70, 1, 1000},  {71, 70, 1000}, {80, 1, 2000},
  };
  struct Case {
    const char* who;
    int self;
    uint32_t ruid;
    std::vector<int> chosen;
  } cases[] = {
      {"root launcher: its descendants only", 50, 0, {51, 52, 53}},
      {"user launcher: the user's processes", 71, 1000, {52, 70}},
      {"a user with no other process", 80, 2000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(page_out_choice(tree, c.self, c.ruid), c.chosen);
  }
  // A parent chain that loops (pids reused while /proc was read) ends the walk.
  EXPECT_EQ(page_out_choice({{5, 6, 0}, {6, 5, 0}}, 50, 0), std::vector<int>{});
}

TEST(PageOut, ReachesTheChildWeStartedAndNothingOutsideOurReach) {
  fake::Subprocess child({"/bin/sleep", "30"}, {}, false);
  ASSERT_TRUE(child.started());
  const int self = ::getpid();
  const uint32_t ruid = ::getuid();
  const auto facts = proc_facts();
  auto mine = std::find_if(facts.begin(), facts.end(),
                           [&](const ProcFacts& f) { return f.pid == child.pid(); });
  ASSERT_NE(mine, facts.end());
  EXPECT_EQ(mine->ppid, self);
  EXPECT_EQ(mine->ruid, ruid);

  const auto chosen = page_out_choice(facts, self, ruid);
  EXPECT_NE(std::find(chosen.begin(), chosen.end(), child.pid()), chosen.end());
  EXPECT_EQ(std::find(chosen.begin(), chosen.end(), 1), chosen.end());
  EXPECT_EQ(std::find(chosen.begin(), chosen.end(), self), chosen.end());
  for (int pid : chosen) {
    auto f = std::find_if(facts.begin(), facts.end(), [&](const ProcFacts& x) { return x.pid == pid; });
    if (ruid != 0) {
      EXPECT_EQ(f->ruid, ruid) << pid;
      continue;
    }
    // As root: up the chain to us.
    int at = f->ppid;
    for (int hops = 0; at != self && at > 1 && hops < 64; ++hops)
      at = std::find_if(facts.begin(), facts.end(), [&](const ProcFacts& x) { return x.pid == at; })
               ->ppid;
    EXPECT_EQ(at, self) << pid;
  }

  // Paging out needs CAP_SYS_NICE, which only root has here.
  EXPECT_EQ(page_out(*mine), ruid == 0 ? 0 : EPERM);
  // Facts that no longer fit the pid (as after a reuse) leave it alone.
  ProcFacts stale = *mine;
  stale.ppid = 1;
  EXPECT_EQ(page_out(stale), EPERM);
  EXPECT_TRUE(child.running());
}

#ifndef __SANITIZE_ADDRESS__ // its allocator is not the one set here
// A full view's answer of tens of megabytes, made and freed on a worker
// thread; the next large blocks there must still be mapped apart and go back
// to the system when freed, not stay in that thread's heap.
void expect_large_blocks_apart() {
  std::thread([] {
    auto made = [](size_t bytes) {
      char* p = static_cast<char*>(std::malloc(bytes));
      std::memset(p, 1, bytes);
      asm volatile("" : : "r"(p) : "memory");
      return p;
    };
    std::free(made(22u << 20));
    for (size_t bytes : {kOwnMappingBytes, size_t{4} << 20, size_t{22} << 20}) {
      const size_t before = mallinfo2().hblkhd;
      char* p = made(bytes);
      EXPECT_GE(mallinfo2().hblkhd, before + bytes) << bytes;
      std::free(p);
      EXPECT_EQ(mallinfo2().hblkhd, before) << bytes;
    }
  }).join();
}

TEST(LargeBlocks, StayMappedApartAfterAFreedHugeOne) {
  map_large_blocks_apart();
  expect_large_blocks_apart();
}

// The same in a process started afterwards, as a web view's process that
// frees a full view's buffers on its own threads: this test run again in a
// child, which never calls map_large_blocks_apart itself.
TEST(LargeBlocks, ChildrenMapThemApartToo) {
  constexpr const char* kChild = "BRENVO_LARGE_BLOCKS_CHILD";
  if (std::getenv(kChild)) {
    expect_large_blocks_apart();
    return;
  }
  map_large_blocks_apart();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv(kChild, "1", 1);
    const char* argv[] = {"memory_test", "--gtest_filter=LargeBlocks.ChildrenMapThemApartToo",
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's allocator kept large blocks in its heap";
}
#endif

} // namespace
} // namespace platform
