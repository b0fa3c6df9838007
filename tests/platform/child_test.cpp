// Children that are waited for: exit codes, start failures, and that a
// program started through its descriptor is the file that was opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/subprocess.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Starts small shell scripts and programs and checks what comes back from waiting for them. A test
// writes its script into a temporary folder of its own, starts it by name or by open descriptor,
// and passes the result to run_to_end, which waits for the child and yields its exit code. The
// destructor drops the system root override and the folder, so neither reaches the next test.
struct ChildTest : ::testing::Test {
  std::string dir = fake::make_temp_dir();
  ~ChildTest() override {
    platform::set_system_root_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    fake::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Gives -1 when the start or the wait failed; no case expects that number, so the caller's
  // comparison fails too.
  static int run_to_end(const brenvo::Result<platform::Child>& c) {
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    if (!c.ok())
      return -1;
    auto code = platform::wait_child(*c);
    EXPECT_TRUE(code.ok());
    return code.ok() ? *code : -1;
  }
};

// A death by signal is reported as 128 plus the signal's number: SIGTERM is 15, so a shell that
// kills itself gives 143.
TEST_F(ChildTest, ExitCodesAndSignalDeaths) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-c", "exit 0"}, 0},
      {{"-c", "exit 2"}, 2},
      {{"-c", "exit 255"}, 255},
      {{"-c", "kill -TERM $$"}, 128 + 15},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_to_end(platform::start_child("/bin/sh", c.args)), c.code) << c.args[1];
}

TEST_F(ChildTest, ArgumentsPassUnchangedAndTheDrivesAreOurs) {
  platform::set_system_root_override(dir + "/system");
  std::string out = dir + "/out";
  // printf repeats its format for each argument, so every value ends in a bar; "a b" split in two
  // would show one bar more.
  std::string prog =
      script("args.sh", "printf '%s|' \"$@\" \"$BRENVO_SYSTEM_ROOT\" > '" + out + "'");
  EXPECT_EQ(run_to_end(platform::start_child(prog, {"/S", "/D=C:\\RAGEMP", "a b"})), 0);
  EXPECT_EQ(fake::read_file(out), "/S|/D=C:\\RAGEMP|a b|" + dir + "/system|");
}

TEST_F(ChildTest, StartFailuresCarryTheSystemMessage) {
  auto missing = platform::start_child(dir + "/nothing", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  if (fs::exists("/usr/bin/wine") || fs::exists("/usr/local/bin/wine"))
    GTEST_SKIP() << "wine installed: an MZ file would run through it";
  std::string exe = dir + "/setup.exe";
  // The explicit length 4 keeps the NUL byte, which would otherwise end the string after three
  // bytes.
  fake::write_file(exe, std::string("MZ\x90\x00", 4) + std::string(60, '\0'));
  ::chmod(exe.c_str(), 0755);
  auto mz = platform::start_child(exe, {});
  ASSERT_FALSE(mz.ok());
  EXPECT_EQ(mz.error(), "Exec format error (os error 8)");
  int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  auto mz_fd = platform::start_child_fd(fd, exe, {});
  ::close(fd);
  ASSERT_FALSE(mz_fd.ok());
  EXPECT_EQ(mz_fd.error(), "Exec format error (os error 8)");
}

// The file swapped in by name after it was opened never runs.
TEST_F(ChildTest, DescriptorStartRunsTheOpenedFileNotTheNameNow) {
  std::string path = script("setup", "exit 7");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string other = script("other", "exit 9");
  // The name now leads to another inode, while fd still holds the first script.
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);

  EXPECT_EQ(run_to_end(platform::start_child_fd(fd, path, {})), 7);
  EXPECT_EQ(run_to_end(platform::start_child(path, {})), 9) << "the name now holds the other";
  ::close(fd);
}

TEST_F(ChildTest, WaitingForSomethingNotOurChildFails) {
  // Process 1 exists but was not started by this test, so the wait fails with ECHILD instead of
  // blocking.
  auto r = platform::wait_child(platform::Child{1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No child processes (os error 10)");
}

} // namespace
