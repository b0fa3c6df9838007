// The one start of the Linux layer, as the child sees it: its environment,
// folder, process group and session, descriptors, and the output and time
// bounds of a run to the end.
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/subprocess.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::detail;
using std::chrono::milliseconds;

// /bin/sh -c script, run to its end with both streams captured.
SpawnOptions shell(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.stdio = Stdio::read;
  o.ending = Ending::run_to_end;
  o.limit = fake::kHang;
  return o;
}

std::string out_of(const SpawnOptions& o) {
  auto r = spawn(o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r->run.out : "";
}

struct SpawnTest : ::testing::Test {
  std::string dir = fake::make_temp_dir();
  ~SpawnTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(Spawn, EnvironmentChangesGoOnTopOfOurs) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  const std::string ours = std::string("PATH=") + path + "\n";
  // By absolute paths: PATH itself may be gone. Sorted: the shell orders
  // the environment it hands on its own way.
  const std::string script = "/usr/bin/env | /bin/grep '^PATH=\\|^BRENVO_SPAWN_A=' | /usr/bin/sort";
  struct Case {
    const char* label;
    std::vector<EnvChange> env;
    std::string expected;
  } cases[] = {
      {"none", {}, ours},
      {"added", {{"BRENVO_SPAWN_A", "a b"}}, "BRENVO_SPAWN_A=a b\n" + ours},
      {"replaced, once", {{"PATH", "/usr/bin:/bin"}}, "PATH=/usr/bin:/bin\n"},
      {"left out", {{"PATH", std::nullopt}}, ""},
      {"a shorter name leaves PATH alone", {{"PAT", std::nullopt}}, ours},
      {"the last change of a name wins",
       {{"BRENVO_SPAWN_A", "1"}, {"PATH", "/bin"}, {"BRENVO_SPAWN_A", std::nullopt}},
       "PATH=/bin\n"},
  };
  for (const auto& c : cases) {
    SpawnOptions o = shell(script);
    o.env = c.env;
    auto r = spawn(o);
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(r->run.out, c.expected) << c.label;
  }
}

TEST_F(SpawnTest, RunsInTheFolderGiven) {
  SpawnOptions o = shell("pwd");
  o.cwd = dir;
  EXPECT_EQ(out_of(o), fs::canonical(dir).string() + "\n");
  o.cwd = dir + "/missing";
  auto r = spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, ProcessGroupAndSession) {
  // pid, process group and session of the shell itself (fields 1, 5 and 6).
  const std::string script = "set -- $(cat /proc/$$/stat); echo $1 $5 $6";
  const std::string our_pgrp = std::to_string(::getpgrp());
  const std::string our_sid = std::to_string(::getsid(0));
  struct Case {
    Group group;
    bool own_pgrp, own_sid;
  } cases[] = {
      {Group::ours, false, false},
      {Group::own, true, false},
      {Group::session, true, true},
  };
  for (const auto& c : cases) {
    SpawnOptions o = shell(script);
    o.group = c.group;
    std::istringstream fields(out_of(o));
    std::string pid, pgrp, sid;
    fields >> pid >> pgrp >> sid;
    ASSERT_FALSE(pid.empty()) << static_cast<int>(c.group);
    EXPECT_EQ(pgrp, c.own_pgrp ? pid : our_pgrp) << static_cast<int>(c.group);
    EXPECT_EQ(sid, c.own_sid ? pid : our_sid) << static_cast<int>(c.group);
  }
}

TEST_F(SpawnTest, OnlyTheStandardHandlesAndTheProgramAreInherited) {
  // Without close-on-exec, as some libraries of ours open, and above the few
  // descriptors a shell takes for itself.
  int opened = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  int leak = ::fcntl(opened, F_DUPFD, 40);
  ::close(opened);
  ASSERT_GE(leak, 40);
  std::string script = dir + "/fds";
  fake::write_file(script, "#!/bin/sh\nfor n in 0 1 2 3 " + std::to_string(leak) +
                               "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done\n");
  ::chmod(script.c_str(), 0755);

  SpawnOptions by_path = shell("");
  by_path.program = script;
  by_path.args = {};
  // Started through its descriptor, the program is fd 3 of the child.
  int program = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  SpawnOptions by_fd = by_path;
  by_fd.program_fd = program;
  EXPECT_EQ(out_of(by_path), "0 1 2 ");
  EXPECT_EQ(out_of(by_fd), "0 1 2 3 ");
  ::close(program);
  ::close(leak);
}

TEST(Spawn, OutputBeyondTheBoundIsReadAndDropped) {
  // More than a pipe holds: a child that blocked on a full pipe would hit the limit.
  const std::string script = "head -c 300000 /dev/zero | tr '\\0' a; echo e >&2";
  struct Case {
    size_t bound;
    size_t kept;
    bool truncated;
  } cases[] = {
      {1000, 1000, true},
      {300000, 300000, false},
      {SIZE_MAX, 300000, false},
  };
  for (const auto& c : cases) {
    SpawnOptions o = shell(script);
    o.output_limit = c.bound;
    auto r = spawn(o);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->run.out, std::string(c.kept, 'a')) << c.bound;
    EXPECT_EQ(r->run.err, "e\n") << c.bound;
    EXPECT_EQ(r->truncated, c.truncated) << c.bound;
    EXPECT_EQ(r->run.status, 0) << c.bound;
  }
}

TEST(Spawn, TimeBoundOfARunToTheEnd) {
  struct Case {
    const char* label;
    std::string script;
    Stdio stdio;
    std::optional<int> status; // none: the run is an error
    bool in_time;              // ends by itself: only a hang reaches the limit
  } cases[] = {
      {"ends in time", "exit 3", Stdio::read, 3, true},
      {"signal death", "kill -TERM $$", Stdio::read, 128 + 15, true},
      {"output still open", "exec sleep 30", Stdio::read, std::nullopt, false},
      // What the ping has always answered: killed, but not an error.
      {"output closed, still running", "exec >/dev/null 2>&1; exec sleep 30", Stdio::read, 128 + 9,
       false},
      {"nothing captured", "exec sleep 30", Stdio::null, std::nullopt, false},
      {"nothing captured, in time", "exit 4", Stdio::null, 4, true},
  };
  for (const auto& c : cases) {
    SpawnOptions o = shell(c.script);
    o.stdio = c.stdio;
    o.limit = milliseconds(c.in_time ? fake::kHangMs : 150);
    auto r = spawn(o);
    if (!c.status) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), "the program did not end within 150 ms") << c.label;
    } else {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      EXPECT_EQ(r->run.status, *c.status) << c.label;
    }
  }
}

TEST_F(SpawnTest, InputIsFedThroughAPipe) {
  // More than a pipe holds, so the writer has to wait for the reader.
  const std::string input(300000, 'x');
  const std::string file = dir + "/in";
  struct Case {
    const char* label;
    std::string script;
    std::optional<int> status; // none: the run is an error
  } cases[] = {
      {"read whole", "cat > '" + file + "'", 0},
      {"reader gone early", "exit 5", 5}, // an EPIPE for us, not a SIGPIPE
      {"stuck reader", "exec sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SpawnOptions o = shell(c.script);
    o.stdio = Stdio::null;
    o.input = input;
    o.limit = milliseconds(c.status ? fake::kHangMs : 150);
    auto r = spawn(o);
    if (!c.status) {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), "the program did not take its input within 150 ms") << c.label;
    } else {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      EXPECT_EQ(r->run.status, *c.status) << c.label;
    }
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), input);

  // With capture the input is a file of its own: the child reads it at its
  // pace while its output is read, and neither waits on the other.
  SpawnOptions both = shell("cat; head -c 300000 /dev/zero >&2");
  both.input = std::string(300000, 'x');
  auto r = spawn(both);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->run.out, *both.input);
  EXPECT_EQ(r->run.err.size(), 300000u);
}

TEST(Spawn, ReturnedChildIsCollectedByTheCaller) {
  SpawnOptions o = shell("exit 5");
  o.stdio = Stdio::inherit;
  o.ending = Ending::returned;
  auto r = spawn(o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_GT(r->pid, 0);
  auto code = wait_exit(r->pid);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 5);
  auto again = wait_exit(r->pid);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No child processes (os error 10)");
}

TEST_F(SpawnTest, RefusedStartsTellTheSystemsCode) {
  fake::write_file(dir + "/plain", "#!/bin/sh\n");
  struct Case {
    const char* label;
    SpawnOptions options;
    int code;
  } cases[] = {
      {"missing path", {}, ENOENT},
      {"no execute bit", {}, EACCES},
      {"not on PATH", {}, ENOENT},
      {"capture without a run to the end", {}, EINVAL},
  };
  cases[0].options.program = dir + "/missing";
  cases[1].options.program = dir + "/plain";
  cases[2].options.program = "brenvo-no-such-program";
  cases[2].options.search_path = true;
  cases[3].options.program = "/bin/true";
  cases[3].options.stdio = Stdio::read;
  for (auto& c : cases) {
    int refused = -1;
    auto r = spawn(c.options, &refused);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(refused, c.code) << c.label;
    EXPECT_EQ(r.error(), platform::sys_error_text(c.code)) << c.label;
  }
  int refused = -1;
  SpawnOptions fine;
  fine.program = "/bin/true";
  fine.ending = Ending::run_to_end;
  ASSERT_TRUE(spawn(fine, &refused).ok());
  EXPECT_EQ(refused, 0);
}

} // namespace
