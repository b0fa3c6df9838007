/*
 * Drives the updater's argument parsing, the swap of a new build onto the launcher's name, the
 * repair of a launcher missing from that name, and the record of the installed build. Swap and
 * repair take their file operations as a table of functions, so most cases run on a map of paths
 * to contents that can inject errors, count waits and stop between two steps. Other tests pass the
 * real table and work in temporary folders. Where the installed-build record matters on disk, a
 * fixture first points the known folders at such a folder and undoes that afterwards.
 */
#include "core/services/update.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/services/release_verify.h"
#include "fakes/subprocess.h"
#include "platform/known_folders.h"

namespace {

namespace fs = std::filesystem;
using brenvo::UpdateArgs;

// Binary mode keeps NUL bytes and line ends as they are. A file that can't be opened gives an
// empty string, which the polling loop in RealSwapStartsTheNewBuild relies on while the output
// file doesn't exist yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content but creates no folders, so the parent has to exist. The temporary
// stream closes at the end of the statement, so the bytes are written out before a caller goes on
// to read or copy the file.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// mkdtemp fills in the six X characters in place, which is why it gets the string's own buffer and
// why that same string is the result. Failure gives an empty string; callers assert on it before
// they build paths from it.
std::string make_temp_dir(const char* tag) {
  std::string tmpl = std::string("/tmp/brenvo-") + tag + "-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    return {};
  return tmpl;
}

// --- Command line ---

struct ArgsCase {
  const char* label;
  std::vector<std::string> argv;
  std::optional<UpdateArgs> expected;
};

// Each row is a whole argv, program name included. In the row where a flag takes the next
// argument, --to consumes "--from" as its value, "A" is then a stray argument, and without a
// source the result is none. An empty string after --to still counts as a value.
TEST(ParseUpdateArgs, Table) {
  const ArgsCase cases[] = {
      {"only the flag", {"L", "--apply-update"}, std::nullopt},
      {"no arguments at all", {"L"}, std::nullopt},
      {"--from without --to", {"L", "--apply-update", "--from", "A"}, std::nullopt},
      {"last --to wins",
       {"L", "--apply-update", "--to", "T", "--from", "A", "--to", "U"},
       UpdateArgs{"A", "U"}},
      {"--from as last argument", {"L", "--apply-update", "--to", "T", "--from"}, std::nullopt},
      {"trailing flag keeps the earlier value",
       {"L", "--apply-update", "--from", "A", "--to", "T", "--from"},
       UpdateArgs{"A", "T"}},
      {"other arguments skipped",
       {"L", "--apply-update", "x", "--from", "A", "y", "--to", "T"},
       UpdateArgs{"A", "T"}},
      {"a flag takes the next argument as its value",
       {"L", "--apply-update", "--to", "--from", "A"},
       std::nullopt},
      {"values pass unchanged",
       {"L", "--apply-update", "--from", "C:\\x \xFF.exe", "--to", ""},
       UpdateArgs{"C:\\x \xFF.exe", ""}},
      {"flag not at index 1",
       {"L", "x", "--apply-update", "--from", "A", "--to", "T"},
       std::nullopt},
      {"flag text is case-sensitive",
       {"L", "--Apply-Update", "--from", "A", "--to", "T"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = brenvo::parse_update_args(c.argv);
    // Has to stop the test on a mismatch: once both sides agree, a parsed result implies an
    // expected one, so the dereferences of c.expected below are valid.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->from, c.expected->from) << c.label;
      EXPECT_EQ(got->to, c.expected->to) << c.label;
    }
  }
}

// The suffix goes after the existing extension instead of replacing it, and a name without an
// extension is treated the same way.
TEST(BackupPath, AppendsToTheWholeFileName) {
  EXPECT_EQ(brenvo::backup_path("C:\\Games\\Launcher.exe"), "C:\\Games\\Launcher.exe.bak");
  EXPECT_EQ(brenvo::backup_path("/opt/brenvo/launcher"), "/opt/brenvo/launcher.bak");
}

// --- The swap against an in-memory file system ---

const std::string F = "/d/BRENVO-update.exe";
const std::string T = "/d/Launcher.exe";
// Written out by hand, and must stay equal to what backup_path gives for T, since the fake
// compares against it to notice a deleted backup.
const std::string B = "/d/Launcher.exe.bak";

// An injected error, matched by the exact pair of paths and not by the operation. {T, B, EPERM,
// ...} therefore hits a link from T to B, but not a copy from T to B + ".new", which needs an
// entry of its own.
struct Failure {
  std::string from, to;
  int error;
  int times; // the first `times` matching renames, links or copies fail
};

// The process ended between two steps of the swap.
struct Killed {};

struct FakeFs {
  std::map<std::string, std::string> files;
  std::vector<Failure> failures;
  std::vector<std::string> started; // what stood at the started path
  std::vector<std::string> touched; // every remove/rename/link/copy on the target or backup
  int sleeps = 0;
  // Waits during which no file stood at the target. A launcher started in such a second would find
  // nothing there, so SwapTable demands zero.
  int sleeps_without_target = 0;
  int backup_deleted_while_target_missing = 0;
  int renames_onto_target_from_new = 0;
  // The counter starts at 0 and only grows, so -1 never matches and the run goes to its end.
  int kill_at = -1; // the step (counted from 0) before which the process ends
  int steps = 0;
  // The digest the installed-build record names; a fake file's bytes are
  // their own digest.
  std::optional<std::string> record = "new";

  // Called first in each operation that can change files, so a kill leaves that operation wholly
  // undone and the earlier ones complete. Queries, waits and starts don't count as steps. With
  // kill_at = 1 the first change happens and the second one throws.
  void step() {
    if (steps++ == kill_at)
      throw Killed{};
  }
  // Uses up one charge of the first matching entry that has any left; 0 means no injected error,
  // and the caller carries on with the real effect.
  int failure(const std::string& a, const std::string& b) {
    for (auto& f : failures)
      if (f.from == a && f.to == b && f.times > 0) {
        --f.times;
        return f.error;
      }
    return 0;
  }

  // The returned functions hold a pointer to this object, so it must outlive them and stay where
  // it is. The changing operations count the step and log the call before anything can fail, so
  // failed attempts show up in `touched` too.
  brenvo::UpdateFs ops() {
    brenvo::UpdateFs o;
    o.is_regular_file = [this](const std::string& p) { return files.count(p) > 0; };
    o.exists = [this](const std::string& p) { return files.count(p) > 0; };
    o.remove = [this](const std::string& p) {
      step();
      touched.push_back("remove " + p);
      // Deleting the backup while nothing stands at the target could remove the last working
      // build, so it is counted here, before the erase.
      if (p == B && !files.count(T))
        ++backup_deleted_while_target_missing;
      return files.erase(p) ? 0 : ENOENT;
    };
    o.rename = [this](const std::string& a, const std::string& b) {
      step();
      touched.push_back("rename " + a + " " + b);
      // Counted ahead of the injected failure, so that MakesNinetyAttempts sees the attempts that
      // fail.
      if (a == F && b == T)
        ++renames_onto_target_from_new;
      if (int e = failure(a, b))
        return e;
      auto it = files.find(a);
      if (it == files.end())
        return ENOENT;
      // The content is copied out first because erasing the entry destroys it. The assignment then
      // replaces whatever stood at the new name, as a POSIX rename does.
      std::string content = it->second;
      files.erase(it);
      files[b] = content;
      return 0;
    };
    o.link = [this](const std::string& a, const std::string& b) {
      step();
      touched.push_back("link " + a + " " + b);
      if (int e = failure(a, b))
        return e;
      if (!files.count(a))
        return ENOENT;
      // Like link(2), this refuses a name already in use, while rename and copy_file overwrite.
      // The swap therefore has to remove a stale backup before it links the new one.
      if (files.count(b))
        return EEXIST;
      files[b] = files[a];
      return 0;
    };
    o.copy_file = [this](const std::string& a, const std::string& b) {
      step();
      touched.push_back("copy " + a + " " + b);
      if (int e = failure(a, b))
        return e;
      if (!files.count(a))
        return ENOENT;
      files[b] = files[a];
      return 0;
    };
    // Checks the digest before the destination, and creates nothing on either error. Without a
    // digest the content check is skipped. As contents are their own digest here, a file holding
    // "new" passes against "new" and any other text gives EBADMSG.
    o.copy_new = [this](const std::string& a, const std::string& b,
                        const std::optional<std::string>& sha256) {
      step();
      touched.push_back("copy_new " + a + " " + b);
      if (int e = failure(a, b))
        return e;
      if (!files.count(a))
        return ENOENT;
      if (sha256 && files[a] != *sha256)
        return EBADMSG;
      if (files.count(b))
        return EEXIST;
      files[b] = files[a];
      return 0;
    };
    o.installed_sha256 = [this] { return record; };
    // Records the content found at the path at that moment, not the path, so a case can tell
    // whether the old or the new build was started.
    o.spawn = [this](const std::string& p) {
      started.push_back(files.count(p) ? files[p] : "(nothing)");
    };
    // Returns at once, so a case with 89 waits takes no real time.
    o.sleep_1s = [this] {
      ++sleeps;
      if (!files.count(T))
        ++sleeps_without_target;
    };
    return o;
  }
};

// `after` is compared with the entire map, so a leftover staging file such as T + ".new" fails a
// case just as a wrong build does. `started` likewise pins the number of starts to one.
struct SwapCase {
  const char* label;
  std::map<std::string, std::string> before;
  std::vector<Failure> failures;
  std::map<std::string, std::string> after;
  std::vector<std::string> started;
  int sleeps;
};

TEST(ApplyUpdate, SwapTable) {
  // More than the ninety attempts the swap makes, so an entry with this count never runs out.
  const int always = 1000;
  const SwapCase cases[] = {
      {"first attempt succeeds", {{F, "new"}, {T, "old"}}, {}, {{T, "new"}, {B, "old"}}, {"new"}, 0},
      {"stale backup replaced by the old build",
       {{F, "new"}, {T, "old"}, {B, "older"}},
       {},
       {{T, "new"}, {B, "old"}},
       {"new"},
       0},
      {"new build fails to move once",
       {{F, "new"}, {T, "old"}},
       {{F, T, EACCES, 1}},
       {{T, "new"}, {B, "old"}},
       {"new"},
       1},
      {"a file system without second names: the backup is a copy",
       {{F, "new"}, {T, "old"}},
       {{T, B, EPERM, always}},
       {{T, "new"}, {B, "old"}},
       {"new"},
       0},
      {"no backup can be made for three attempts",
       {{F, "new"}, {T, "old"}},
       {{T, B, EPERM, always}, {T, B + ".new", EBUSY, 3}},
       {{T, "new"}, {B, "old"}},
       {"new"},
       3},
      {"every attempt fails: the old build stays and is started",
       {{F, "new"}, {T, "old"}},
       {{F, T, EACCES, always}},
       {{F, "new"}, {T, "old"}, {B, "old"}},
       {"old"},
       89},
      {"new build missing: target untouched",
       {{T, "old"}, {B, "older"}},
       {},
       {{T, "old"}, {B, "older"}},
       {"old"},
       0},
      {"target missing: moved without a backup", {{F, "new"}}, {}, {{T, "new"}}, {"new"}, 0},
      {"target missing: a stale backup is kept",
       {{F, "new"}, {B, "older"}},
       {},
       {{T, "new"}, {B, "older"}},
       {"new"},
       0},
      {"other file system: copied beside the target",
       {{F, "new"}, {T, "old"}},
       {{F, T, EXDEV, always}},
       {{T, "new"}, {B, "old"}},
       {"new"},
       0},
  };
  // In the row without a backup for three attempts, the link fails with EPERM and the copy to the
  // staging name with EBUSY. That costs three waits, the fourth attempt gets its copy, and only
  // then is the target replaced. When all ninety attempts fail there are 89 waits, as none follows
  // the last.
  for (const auto& c : cases) {
    FakeFs fake;
    fake.files = c.before;
    fake.failures = c.failures;
    brenvo::apply_update_with(fake.ops(), F, T);
    EXPECT_EQ(fake.files, c.after) << c.label;
    EXPECT_EQ(fake.started, c.started) << c.label;
    EXPECT_EQ(fake.sleeps, c.sleeps) << c.label;
    EXPECT_EQ(fake.sleeps_without_target, 0) << c.label;
    EXPECT_EQ(fake.backup_deleted_while_target_missing, 0) << c.label;
  }
}

// Ended before any one of its steps (a power cut, an out-of-memory kill, a
// logout), the swap leaves a launcher at the target: the old build or the
// new one, whole. The next start then finds it there.
TEST(ApplyUpdate, AnEndBetweenAnyTwoStepsLeavesALauncher) {
  const int always = 1000;
  struct Case {
    const char* label;
    std::vector<Failure> failures;
  } cases[] = {
      {"one file system", {}},
      {"no second names", {{T, B, EPERM, always}}},
      {"the new build on another file system", {{F, T, EXDEV, always}}},
  };
  for (const auto& c : cases) {
    // Kills the swap before step 0, then before step 1, and so on, each time on a new file system.
    // The first run that ends without a kill has gone past the last step and breaks the loop, so
    // the number of steps isn't written down here.
    for (int kill_at = 0;; ++kill_at) {
      FakeFs fake;
      fake.files = {{F, "new"}, {T, "old"}, {B, "older"}};
      fake.failures = c.failures;
      fake.kill_at = kill_at;
      bool killed = false;
      try {
        brenvo::apply_update_with(fake.ops(), F, T);
      } catch (const Killed&) {
        killed = true;
      }
      const std::string at = std::string(c.label) + ", ended before step " + std::to_string(kill_at);
      // Must be fatal: the lookups with files[T] below would otherwise insert an empty entry for a
      // missing target.
      ASSERT_TRUE(fake.files.count(T)) << at << ": " << testing::PrintToString(fake.touched);
      EXPECT_TRUE(fake.files[T] == "old" || fake.files[T] == "new") << at;
      if (!killed) {
        EXPECT_EQ(fake.files[T], "new") << at;
        // Shows that the loop did interrupt something: at least three runs were cut off before one
        // got through.
        EXPECT_GT(kill_at, 2) << at;
        break;
      }
      // What the next start of the launcher at the target does: nothing.
      const auto left = fake.files;
      // Disarms the kill so the repair can run to its end. With a launcher at the target it has to
      // leave everything alone, including a half-finished backup or staging file.
      fake.kill_at = -1;
      brenvo::repair_update_target(fake.ops(), T);
      EXPECT_EQ(fake.files, left) << at;
    }
  }
}

// An older build's swap, cut off between its renames, left the old build at
// the backup name and the new one beside it: a start from either name puts
// a launcher back at the target.
TEST(ApplyUpdate, AStartPutsBackAMissingLauncher) {
  // `exe` is the path the launcher was started from, either the target or its backup. The fake's
  // record names "new", so the download at F counts as the recorded build in these cases.
  struct Case {
    const char* label;
    std::string exe;
    std::map<std::string, std::string> before;
    std::vector<Failure> failures;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"started from the backup: the new build takes the target",
       B, {{B, "old"}, {F, "new"}}, {}, {{B, "old"}, {T, "new"}}},
      {"no new build: the backup itself gets the name too", B, {{B, "old"}}, {}, {{B, "old"}, {T, "old"}}},
      {"the new build cannot move: the backup's build is put there",
       B, {{B, "old"}, {F, "new"}}, {{F, T, EACCES, 1}}, {{B, "old"}, {F, "new"}, {T, "old"}}},
      {"no second names: a whole copy", B, {{B, "old"}}, {{B, T, EPERM, 1}}, {{B, "old"}, {T, "old"}}},
      {"the target stands: nothing is touched",
       T, {{T, "cur"}, {B, "old"}, {F, "new"}}, {}, {{T, "cur"}, {B, "old"}, {F, "new"}}},
      {"started from the backup while the target stands: nothing is touched",
       B, {{T, "cur"}, {B, "old"}, {F, "new"}}, {}, {{T, "cur"}, {B, "old"}, {F, "new"}}},
  };
  for (const auto& c : cases) {
    FakeFs fake;
    fake.files = c.before;
    // A charge of 1 on {B, T} makes the link fail but lets a later call on the same pair succeed,
    // which leaves room for the whole copy that the row expects.
    fake.failures = c.failures;
    brenvo::repair_update_target(fake.ops(), c.exe);
    EXPECT_EQ(fake.files, c.after) << c.label;
    // The repair only puts files in place; it starts no build.
    EXPECT_TRUE(fake.started.empty()) << c.label;
  }
}

// The repair from the backup on the real file system, with the record of
// the new build in a data folder of the test's own.
class RepairFromTheBackup : public testing::Test {
protected:
  void SetUp() override {
    // With an empty root_ the launcher folder would be "/app" at the top of the real file system,
    // so the check comes before anything is created.
    ASSERT_FALSE(root_.empty());
    std::string data = root_ + "/data";
    platform::set_known_folder_override(
        [data](platform::KnownFolder) -> std::optional<std::string> { return data; });
    fs::create_directories(dir_);
  }
  void TearDown() override {
    platform::set_known_folder_override({});
    fs::remove_all(root_);
  }
  // A launcher folder whose swap was cut off by an older build: the old one
  // at the backup name, nothing at the launcher's.
  void cut_swap() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    spit(bak_, old_build_);
    fs::permissions(bak_, fs::perms(0755));
  }
  // Sorted because directory iteration has no defined order, and the tests compare with fixed
  // lists.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_ = make_temp_dir("repair"); // first: the paths below are in it
  std::string dir_ = root_ + "/app";
  std::string target_ = dir_ + "/Launcher";
  std::string bak_ = target_ + ".bak";
  std::string fresh_ = dir_ + "/" + brenvo::kUpdateDownloadName;
  // The explicit length keeps the NUL at the end; built from the pointer alone, the string would
  // stop there. The same holds for the new build, whose 17 bytes include three after its text.
  std::string old_build_ = std::string("\177ELF old build\0", 15);
  std::string new_build_ = std::string("\177ELF new build\0\1\2", 17);
};

// The recorded digest is that of the intact new build in each row that has a record, so only the
// thing at the download's name varies. When it isn't a plain file with exactly those bytes, the
// old build from the backup must end up at the target.
TEST_F(RepairFromTheBackup, OnlyTheRecordedBuildIsPlaced) {
  // Outside the launcher folder, so that folder() doesn't list it.
  const std::string elsewhere = root_ + "/elsewhere";
  struct Case {
    const char* label;
    std::function<void()> make; // what stands at the download's name
    bool record;
    bool placed;
  } cases[] = {
      {"the build the record names", [&] { spit(fresh_, new_build_); }, true, true},
      {"a script of another digest", [&] { spit(fresh_, "#!/bin/sh\necho planted\n"); }, true,
       false},
      {"the build cut short", [&] { spit(fresh_, new_build_.substr(0, 9)); }, true, false},
      {"the build with one byte appended", [&] { spit(fresh_, new_build_ + "x"); }, true, false},
      {"a link to the build elsewhere",
       [&] {
         spit(elsewhere, new_build_);
         fs::create_symlink(elsewhere, fresh_);
       },
       true, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(fresh_.c_str(), 0644), 0); }, true, false},
      {"the build with no record", [&] { spit(fresh_, new_build_); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cut_swap();
    fs::remove(elsewhere);
    // Removes the record of the previous row; the last row depends on there being none.
    fs::remove_all(root_ + "/data");
    if (c.record)
      brenvo::installed_write("2.0.0", brenvo::sha256_digest(new_build_));
    // A FIFO row would hang here if the repair opened it with a plain blocking read, because that
    // waits for a writer.
    c.make();
    brenvo::repair_update_target(brenvo::real_update_fs(), bak_);
    // symlink_status doesn't follow links, so a link at the target fails even when it leads to a
    // regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
    EXPECT_EQ(slurp(target_), c.placed ? new_build_ : old_build_);
    // spit creates the download without an execute bit, so for a placed build the bit has to come
    // from the repair. The backup has carried mode 0755 since cut_swap.
    EXPECT_NE(fs::status(target_).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(slurp(bak_), old_build_);
    // A placed build leaves its download name; anything else stays as it was.
    EXPECT_EQ(fs::exists(fs::symlink_status(fresh_)), !c.placed);
    // Kept in sorted order to match folder(); the download's name goes in front because it sorts
    // before "Launcher".
    std::vector<std::string> expected = {"Launcher", "Launcher.bak"};
    if (!c.placed)
      expected.insert(expected.begin(), brenvo::kUpdateDownloadName);
    EXPECT_EQ(folder(), expected); // no staged copy left behind
  }
}

// Two starts of the backup at once: the second runs whole between any two
// steps of the first. The verified build stays at the launcher's name.
TEST_F(RepairFromTheBackup, TwoAtOnceLeaveTheNewBuild) {
  for (int at = 0;; ++at) {
    SCOPED_TRACE("the second start before step " + std::to_string(at));
    cut_swap();
    fs::remove_all(root_ + "/data");
    brenvo::installed_write("2.0.0", brenvo::sha256_digest(new_build_));
    spit(fresh_, new_build_);
    int steps = 0;
    // Runs the complete second repair just before call number `at` of the first. The second one
    // uses its own table, so its calls don't advance the counter. Unlike FakeFs::step, queries and
    // the reading of the record count too, as another process may act between a check and the
    // change based on it.
    auto before_step = [&] {
      if (steps++ == at)
        brenvo::repair_update_target(brenvo::real_update_fs(), bak_);
    };
    brenvo::UpdateFs first = brenvo::real_update_fs();
    // A separate table to forward to: the functions in `first` are replaced below, so forwarding
    // to `first` itself would recurse. The comma expressions run the hook before the real call.
    auto real = brenvo::real_update_fs();
    first.exists = [&](const std::string& p) { return before_step(), real.exists(p); };
    first.is_regular_file = [&](const std::string& p) {
      return before_step(), real.is_regular_file(p);
    };
    first.remove = [&](const std::string& p) { return before_step(), real.remove(p); };
    first.rename = [&](const std::string& a, const std::string& b) {
      return before_step(), real.rename(a, b);
    };
    first.link = [&](const std::string& a, const std::string& b) {
      return before_step(), real.link(a, b);
    };
    first.copy_file = [&](const std::string& a, const std::string& b) {
      return before_step(), real.copy_file(a, b);
    };
    first.copy_new = [&](const std::string& a, const std::string& b,
                         const std::optional<std::string>& sum) {
      return before_step(), real.copy_new(a, b, sum);
    };
    first.installed_sha256 = [&] { return before_step(), real.installed_sha256(); };
    brenvo::repair_update_target(first, bak_);
    EXPECT_EQ(slurp(target_), new_build_);
    EXPECT_EQ(slurp(bak_), old_build_);
    EXPECT_EQ(folder(), (std::vector<std::string>{"Launcher", "Launcher.bak"}));
    // If the first repair makes five calls, passes 0 to 4 each fit the second one in; in pass 5
    // the counter stops at 5, the hook has not fired, and the loop ends.
    if (steps <= at)
      break; // the second start came after the first had ended
  }
}

TEST(ApplyUpdate, MakesNinetyAttempts) {
  FakeFs fake;
  fake.files = {{F, "new"}, {T, "old"}};
  fake.failures = {{F, T, EACCES, 1000}};
  brenvo::apply_update_with(fake.ops(), F, T);
  EXPECT_EQ(fake.renames_onto_target_from_new, 90);
}

// The stale backup survives as well, so the new build's presence has to be checked before the
// backup is removed.
TEST(ApplyUpdate, MissingNewBuildTouchesNothing) {
  FakeFs fake;
  fake.files = {{T, "old"}, {B, "older"}};
  brenvo::apply_update_with(fake.ops(), F, T);
  EXPECT_TRUE(fake.touched.empty()) << testing::PrintToString(fake.touched);
}

TEST(ApplyUpdate, CrossDeviceMoveRenamesWithinTheTargetFolder) {
  FakeFs fake;
  fake.files = {{F, "new"}, {T, "old"}};
  fake.failures = {{F, T, EXDEV, 1000}};
  brenvo::apply_update_with(fake.ops(), F, T);
  // The order matters. Linking keeps the old build at the target while the backup is made. The
  // copy is staged next to the target, so the final rename stays on one file system and swaps the
  // name in one move. The source goes last, once the new build is in place.
  const std::vector<std::string> expected = {
      "remove " + B,
      "link " + T + " " + B,
      "rename " + F + " " + T,
      "copy " + F + " " + T + ".new",
      "rename " + T + ".new " + T,
      "remove " + F,
  };
  EXPECT_EQ(fake.touched, expected);
}

TEST(ApplyUpdate, RealCopyKeepsBytesAndMode) {
  std::string dir = make_temp_dir("copy");
  ASSERT_FALSE(dir.empty());
  spit(dir + "/a", std::string("MZ\0\x01payload", 11));
  fs::permissions(dir + "/a", fs::perms(0755));
  // Longer than the 11 bytes copied over it, so a copy that failed to truncate would leave a
  // visible tail.
  spit(dir + "/b", "previous, longer content");
  EXPECT_EQ(brenvo::real_update_fs().copy_file(dir + "/a", dir + "/b"), 0);
  EXPECT_EQ(slurp(dir + "/b"), std::string("MZ\0\x01payload", 11));
  EXPECT_EQ(fs::status(dir + "/b").permissions(), fs::perms(0755));
  EXPECT_EQ(brenvo::real_update_fs().copy_file(dir + "/missing", dir + "/c"), ENOENT);
  fs::remove_all(dir);
}

TEST(ApplyUpdate, RealSwapStartsTheNewBuild) {
  // With that variable set the recorder doesn't write to the .calls file this test waits for.
  if (std::getenv("RECORDER_OUT"))
    GTEST_SKIP() << "RECORDER_OUT redirects the recorder";
  std::string dir = make_temp_dir("swap");
  ASSERT_FALSE(dir.empty());
  const std::string from = dir + "/BRENVO-update.exe";
  const std::string to = dir + "/Launcher";
  fs::copy_file(BRENVO_BIN_DIR "/fake-recorder", from);
  spit(to, "old build");
  // Read beforehand, because the swap removes the source.
  const std::string new_bytes = slurp(from);

  brenvo::apply_update(from, to);

  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(slurp(to), new_bytes);
  EXPECT_EQ(slurp(brenvo::backup_path(to)), "old build");
  // The started build records its own argv beside itself.
  const std::string calls = to + ".calls";
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  // The started process runs on its own, so its output is polled up to a time limit. Waiting for
  // the newline keeps a half-written line from being compared.
  while (slurp(calls).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slurp(calls), "[\"" + to + "\"]\n");
  fs::remove_all(dir);
}

// --- Installed-build record ---

class InstalledRecord : public testing::Test {
protected:
  void SetUp() override {
    root_ = make_temp_dir("installed");
    ASSERT_FALSE(root_.empty());
    std::string root = root_;
    platform::set_known_folder_override(
        [root](platform::KnownFolder) -> std::optional<std::string> { return root; });
    file_ = root_ + "/BRENVO/installed.json";
  }
  void TearDown() override {
    platform::set_known_folder_override({});
    fs::remove_all(root_);
  }
  // Creates the folder itself, as SetUp leaves it out so that other tests can begin without one.
  void store(const std::string& text) {
    fs::create_directories(root_ + "/BRENVO");
    spit(file_, text);
  }

  std::string root_;
  std::string file_;
};

TEST_F(InstalledRecord, PathIsInTheDataFolder) { EXPECT_EQ(brenvo::installed_path(), file_); }

TEST_F(InstalledRecord, MissingFileGivesNone) { EXPECT_FALSE(brenvo::installed_read()); }

struct ReadCase {
  const char* label;
  std::string text;
  std::optional<std::pair<std::string, std::string>> expected;
};

// Members may come in any order, while the array form is positional: version, then digest.
// Repeating a known member rejects the record, but repeating an unknown one doesn't. The digest's
// length and alphabet aren't checked on reading, hence the short values such as "s".
TEST_F(InstalledRecord, ReadTable) {
  using P = std::pair<std::string, std::string>;
  const ReadCase cases[] = {
      {"plain record", R"({"version":"1.2.7","sha256":"ab12"})", P{"1.2.7", "ab12"}},
      {"white space around", " \n{\"sha256\":\"ab\", \"version\":\"1\"}\r\n ", P{"1", "ab"}},
      {"extra members ignored", R"({"a":1,"version":"1","sha256":"s","b":{"c":[]}})", P{"1", "s"}},
      {"repeated unknown member ignored", R"({"x":1,"x":2,"version":"1","sha256":"s"})",
       P{"1", "s"}},
      {"empty version kept", R"({"version":"","sha256":"s"})", P{"", "s"}},
      {"array form", R"(["1.2.7","ab12"])", P{"1.2.7", "ab12"}},
      {"version a number", R"({"version":1,"sha256":"s"})", std::nullopt},
      {"sha256 null", R"({"version":"1","sha256":null})", std::nullopt},
      {"sha256 missing", R"({"version":"1"})", std::nullopt},
      {"version repeated", R"({"version":"1","sha256":"s","version":"2"})", std::nullopt},
      {"sha256 repeated", R"({"sha256":"s","version":"1","sha256":"s"})", std::nullopt},
      {"short array", R"(["1"])", std::nullopt},
      {"long array", R"(["1","s","x"])", std::nullopt},
      {"array of a number", R"(["1",2])", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"sha256\":\"s\"}", std::nullopt},
      {"invalid UTF-8", "{\"version\":\"\xFF\",\"sha256\":\"s\"}", std::nullopt},
      {"trailing text", R"({"version":"1","sha256":"s"} x)", std::nullopt},
      {"not an object", R"("1")", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    store(c.text);
    auto got = brenvo::installed_read();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->version, c.expected->first) << c.label;
      EXPECT_EQ(got->sha256, c.expected->second) << c.label;
    }
  }
}

// Trimming covers Unicode white space as well as ASCII: the inputs carry a no-break space, an
// ideographic space and a line separator in UTF-8. The digest "ABCdef09" is stored as "abcdef09".
TEST_F(InstalledRecord, WriteTrimsLowerCasesAndCreatesTheFolder) {
  brenvo::installed_write(" \t1.3.0\xC2\xA0\n", "\xE3\x80\x80 ABCdef09\xE2\x80\xA8");
  EXPECT_EQ(slurp(file_), R"({"version":"1.3.0","sha256":"abcdef09"})");
  auto got = brenvo::installed_read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, "1.3.0");
  EXPECT_EQ(got->sha256, "abcdef09");
}

// The old record is replaced rather than merged, so its extra member disappears. Quotes and the
// backslash are escaped in the file and come back unchanged on reading.
TEST_F(InstalledRecord, WriteReplacesAndEscapes) {
  store(R"({"version":"old","sha256":"x","extra":true})");
  brenvo::installed_write("2 \"beta\"\\", "FF");
  EXPECT_EQ(slurp(file_), R"({"version":"2 \"beta\"\\","sha256":"ff"})");
  auto got = brenvo::installed_read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, "2 \"beta\"\\");
}

// A plain file occupies the folder's name, so the record can't be created. The write must return
// without throwing and leave that file alone.
TEST_F(InstalledRecord, WriteFailureIsIgnored) {
  spit(root_ + "/BRENVO", "a file where the folder belongs");
  brenvo::installed_write("1", "s");
  EXPECT_EQ(slurp(root_ + "/BRENVO"), "a file where the folder belongs");
  EXPECT_FALSE(brenvo::installed_read());
}

} // namespace
