// Whole-file reading: every byte past the read buffer, and the errno of a
// failure for callers that tell "missing" from "unreadable".
#include "base/files.h"
#include "base/running.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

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

// A stored record's file behind links: the store writes the last target,
// its temporary beside it, and every link stays as it was.
TEST(StoreFile, WritesTheTargetOfLinksAndKeepsAsideWithoutReplacing) {
  namespace fs = std::filesystem;
  const std::string dir = fake::make_temp_dir();
  fs::create_directories(dir + "/data");
  fs::create_directories(dir + "/real");
  fake::write_file(dir + "/real/mine.json", "old");
  ::chmod((dir + "/real/mine.json").c_str(), 0600);
  fs::create_symlink(dir + "/data/hop", dir + "/data/settings.json");
  fs::create_symlink("../real/mine.json", dir + "/data/hop");
  EXPECT_EQ(brenvo::link_target(dir + "/data/settings.json"), dir + "/data/../real/mine.json");
  ASSERT_EQ(brenvo::store_file(dir + "/data/settings.json", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(dir + "/data/settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir + "/data/hop"));
  EXPECT_EQ(fake::read_file(dir + "/real/mine.json"), "new");
  EXPECT_EQ(fs::status(dir + "/real/mine.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir + "/real"), std::vector<std::string>{"mine.json"});

  // Kept aside under the first free name: an earlier file or folder of that
  // name stays as it is.
  fake::write_file(dir + "/real/mine.json.damaged-1", "first");
  fs::create_directories(dir + "/real/mine.json.damaged-2");
  std::string kept;
  ASSERT_EQ(brenvo::store_file(dir + "/data/settings.json", "newer", true, &kept), 0);
  EXPECT_EQ(kept, dir + "/data/../real/mine.json.damaged-3");
  EXPECT_EQ(fake::read_file(dir + "/real/mine.json.damaged-3"), "new");
  EXPECT_EQ(fake::read_file(dir + "/real/mine.json.damaged-1"), "first");
  EXPECT_EQ(fake::read_file(dir + "/real/mine.json"), "newer");

  // A FIFO in the file's place is moved aside unread (a read would wait).
  ASSERT_EQ(::mkfifo((dir + "/data/fifo").c_str(), 0644), 0);
  ASSERT_EQ(brenvo::store_file(dir + "/data/fifo", "text", true, &kept), 0);
  EXPECT_EQ(kept, dir + "/data/fifo.damaged-1");
  EXPECT_TRUE(fs::is_fifo(kept));
  EXPECT_EQ(fake::read_file(dir + "/data/fifo"), "text");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A process whose executable may not be read (another user's) may be a
// running copy: only one known to have ended is "not running".
TEST(ProgramRunning, WhatCannotBeCheckedCountsAsRunning) {
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  EXPECT_FALSE(brenvo::program_running(gone));
  EXPECT_TRUE(brenvo::program_running(::getpid()));
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a reader as another user";
  // A reader running as nobody may not read this (root) process's executable.
  const pid_t parent = ::getpid();
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    ::prctl(PR_SET_DUMPABLE, 1); // its own executable stays readable to it
    char buf[64];
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    if (::readlink(link.c_str(), buf, sizeof buf) >= 0)
      ::_exit(4); // readable after all: nothing to show here
    ::_exit(brenvo::program_running(parent) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
  ASSERT_NE(WEXITSTATUS(status), 4) << "nobody may read root's executable here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A keep-aside killed at each step, for what stands at the name (a file is
// linked to its kept name, a folder exchanged with the new file): the name
// is never empty, and the start's mending leaves either the original at
// the name with nothing to tell (the keep-aside is done again by the next
// store) or the original at its kept name with the notice still to tell.
TEST(StoreFile, AKeepAsideKilledAtEachStepIsMendedAtStart) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    fs::file_type kind;
  } originals[] = {
      {"a file", [](const std::string& p) { fake::write_file(p, "old"); }, fs::file_type::regular},
      {"a folder", [](const std::string& p) { fake::write_file(p + "/inside", "old"); },
       fs::file_type::directory},
  };
  static int kill_at = 0;
  for (const auto& o : originals) {
    for (int step = 1; step <= 4; ++step) {
      SCOPED_TRACE(std::string(o.what) + ", step " + std::to_string(step));
      const std::string dir = fake::make_temp_dir();
      const std::string path = dir + "/mine.json";
      o.make(path);
      kill_at = step;
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        brenvo::set_store_step_hook([](int s) {
          if (s == kill_at)
            ::_exit(9);
        });
        (void)brenvo::store_file(path, "new", true, nullptr,
                                 [](const std::string& kept) { return "kept at " + kept; });
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_EQ(WEXITSTATUS(status), 9);
      // Exchanged, the folder waits under the staged name; otherwise the
      // original is at the name until the new file is renamed over it.
      const bool placed = step == 4 || (step == 3 && o.kind == fs::file_type::directory);
      EXPECT_EQ(fs::symlink_status(path).type(), placed ? fs::file_type::regular : o.kind);

      brenvo::mend_store(path);
      const std::string kept = path + ".damaged-1";
      if (placed) {
        EXPECT_EQ(fake::read_file(path), "new");
        EXPECT_EQ(fs::symlink_status(kept).type(), o.kind);
        EXPECT_EQ(brenvo::untold_notices(path), std::vector<std::string>{"kept at " + kept});
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"mine.json", "mine.json.damaged-1",
                                                           "mine.json.damaged-notice"}));
        brenvo::notices_told(path);
        EXPECT_TRUE(brenvo::untold_notices(path).empty());
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"mine.json", "mine.json.damaged-1"}));
      } else {
        EXPECT_EQ(fs::symlink_status(path).type(), o.kind);
        EXPECT_TRUE(brenvo::untold_notices(path).empty());
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"mine.json"});
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
}

// The start's mend acts only on the stored file's own names: its kept
// copies (NAME.damaged-N) and its writers' temporaries (NAME.tmp-PID-N)
// beside it. A notice entry naming anything else (the file itself, the
// player's hard-linked backup outside the data folder, another file beside
// it) is dropped, and nothing is deleted or moved; the file's own entry
// stays to be told.
TEST(StoreFile, TheStartsMendActsOnlyOnTheFilesOwnNames) {
  namespace fs = std::filesystem;
  using nlohmann::json;
  const std::string dir = fake::make_temp_dir();
  const std::string data = dir + "/data", backup = dir + "/backup";
  const std::string path = data + "/settings.json";
  const struct {
    const char* what;
    std::string kept, staged;
  } foreign[] = {
      {"the file itself as kept", path, ""},
      {"a hard-linked backup outside the data folder as kept", backup + "/settings.json", ""},
      {"a kept name beside the backup", backup + "/settings.json.damaged-1", ""},
      {"another file as staged", path + ".damaged-3", data + "/other.json"},
      {"another file's temporary as staged", path + ".damaged-3", data + "/other.json.tmp-1-0"},
  };
  // What a folder holds but the notice record: names with contents.
  auto held = [](const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : names_in(folder))
      if (name != "settings.json.damaged-notice")
        out.push_back(name + "=" + fake::read_file(folder + "/" + name));
    return out;
  };
  for (const auto& f : foreign) {
    SCOPED_TRACE(f.what);
    fs::remove_all(data);
    fs::remove_all(backup);
    fs::create_directories(data);
    fs::create_directories(backup);
    fake::write_file(path, "mine");
    fs::create_hard_link(path, backup + "/settings.json");
    fs::create_hard_link(path, backup + "/settings.json.damaged-1");
    fake::write_file(data + "/other.json", "other");
    fake::write_file(data + "/other.json.tmp-1-0", "other's");
    fake::write_file(path + ".damaged-2", "kept");
    struct stat st {};
    if (!f.staged.empty())
      ASSERT_EQ(::lstat(f.staged.c_str(), &st), 0);
    const json own = {{"kept", path + ".damaged-2"},
                      {"staged", path + ".tmp-1-0"},
                      {"dev", 0},
                      {"ino", 0},
                      {"notice", "kept at 2"}};
    const json record = json::array({{{"kept", f.kept},
                                      {"staged", f.staged},
                                      {"dev", static_cast<uint64_t>(st.st_dev)},
                                      {"ino", static_cast<uint64_t>(st.st_ino)},
                                      {"notice", "foreign"}},
                                     own});
    fake::write_file(path + ".damaged-notice", record.dump());
    const auto data_before = held(data), backup_before = held(backup);

    brenvo::mend_store(path);
    EXPECT_EQ(json::parse(fake::read_file(path + ".damaged-notice")), json::array({own}));
    EXPECT_EQ(held(data), data_before);
    EXPECT_EQ(held(backup), backup_before);
    EXPECT_EQ(brenvo::untold_notices(path), std::vector<std::string>{"kept at 2"});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A store killed between its notice record's link and rename leaves the
// record's temporary: the start's sweep removes it, as a dead writer's,
// and leaves a running one's.
TEST(StoreFile, TheStartsSweepRemovesANoticeRecordsTemporary) {
  namespace fs = std::filesystem;
  const std::string dir = fake::make_temp_dir();
  const std::string path = dir + "/settings.json";
  fake::write_file(path, "{}");
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = path + ".damaged-notice.tmp-" + std::to_string(gone) + "-0";
  const std::string running = path + ".damaged-notice.tmp-" + std::to_string(::getpid()) + "-0";
  fake::write_file(dead, "[]");
  fake::write_file(running, "[]");
  brenvo::mend_store(path);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(fake::read_file(path), "{}");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

} // namespace
