// Whole-file reading: every byte past the read buffer, and the errno of a
// failure for callers that tell "missing" from "unreadable".
#include "base/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "fakes/subprocess.h"

namespace {

TEST(ReadWholeFile, ContentsAndFailures) {
  const std::string dir = fake::make_temp_dir();
  std::string big(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  fake::write_file(dir + "/big", big);
  fake::write_file(dir + "/empty", "");
  // Opening a FIFO for reading would wait for a writer; it is no stored file.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int error;
    std::string text;
  } cases[] = {
      {dir + "/big", 0, big},
      {dir + "/empty", 0, ""},
      {dir + "/missing", ENOENT, ""},
      {dir, EISDIR, ""},
      {dir + "/fifo", EINVAL, ""},
      {"/dev/zero", EINVAL, ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(brenvo::read_whole_file(c.path, out), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(out, c.text) << c.path;
    }
    auto text = brenvo::read_file_text(c.path);
    ASSERT_EQ(text.ok(), c.error == 0) << c.path;
    if (text) {
      EXPECT_EQ(*text, c.text) << c.path;
    } else {
      EXPECT_EQ(text.error(), brenvo::sys_error_text(c.error)) << c.path;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Free bytes of the file system that holds dir.
uint64_t free_bytes(const std::string& dir) {
  struct statvfs fs;
  return ::statvfs(dir.c_str(), &fs) == 0 ? uint64_t(fs.f_bfree) * fs.f_frsize : 0;
}

// A writer killed in the middle of a write leaves the old text, and nothing else.
TEST(ReplaceFile, KilledWriterLeavesOnlyTheTarget) {
  const std::string dir = fake::make_temp_dir();
  const std::string target = dir + "/settings.json";
  const std::string text(16 << 20, 'x');
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      if (brenvo::replace_file(target, text) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (;;)
        (void)brenvo::replace_file(target, text);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // The next text is under way once a good part of it has taken disk space;
    // the bound only keeps a file system that reports no such thing from spinning.
    const uint64_t before = free_bytes(dir);
    for (long polls = 0; polls < 20000000 && free_bytes(dir) + (4 << 20) > before; ++polls) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"}) << "round " << round;
    EXPECT_EQ(std::filesystem::file_size(target), text.size());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A set is replaced only once every file of it is on the disk: a file that
// cannot be written leaves the others as they were, with no temporary.
TEST(ReplaceFiles, AllWrittenBeforeAnyIsReplaced) {
  const std::string dir = fake::make_temp_dir();
  fake::write_file(dir + "/koap.ini", "old koap");
  fake::write_file(dir + "/uk.ini", "old uk");
  EXPECT_EQ(brenvo::replace_files({{dir + "/koap.ini", "new koap"},
                                   {dir + "/gone/uk.ini", "new uk"}}),
            ENOENT);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"koap.ini", "uk.ini"}));
  EXPECT_EQ(fake::read_file(dir + "/koap.ini"), "old koap");
  EXPECT_EQ(brenvo::replace_files({{dir + "/koap.ini", "new koap"}, {dir + "/uk.ini", "new uk"}}),
            0);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"koap.ini", "uk.ini"}));
  EXPECT_EQ(fake::read_file(dir + "/koap.ini") + fake::read_file(dir + "/uk.ini"),
            "new koapnew uk");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

} // namespace
