// The core's file work on the Linux layer: kinds with and without following
// links, listings, sizes, removal that never leaves the tree, copies and
// creations that refuse a planted link, open files and pending replacements.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "fakes/subprocess.h"
#include "platform/linux/internal.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::Links;

// Runs the platform file calls on real files in a temporary folder and checks results, error
// numbers and what is left on disk. Most tests plant links, FIFOs or mounts first, then show
// whether a call acts on the link itself, on its target, or refuses it. Expected errors come
// either as a plain errno or as the system's message text. The destructor removes the folder after
// the test body has ended, so anything mounted inside must be gone by then.
struct FilesTest : ::testing::Test {
  // The path is made canonical because PathsResolvedThroughLinks compares resolved paths with
  // names built from it; a temporary folder itself reached through a link would make them differ.
  std::string dir = fs::canonical(fake::make_temp_dir()).string();
  ~FilesTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }

  // A file, a folder, links to each, a dangling link and a FIFO.
  void make_kinds() {
    fake::write_file(at("file"), "12345");
    fs::create_directory(at("folder"));
    fs::create_symlink(at("file"), at("link-file"));
    fs::create_symlink(at("folder"), at("link-folder"));
    fs::create_symlink(at("gone"), at("dangling"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  }
};

// A failed lookup becomes nullopt, so a case can expect "no answer" in the same column as a kind.
// With Links::follow a dangling link and a missing name look alike; only Links::keep tells them
// apart.
std::optional<FileKind> kind_of(const std::string& path, Links links) {
  auto info = platform::file_info(path, links);
  return info ? std::optional<FileKind>(info->kind) : std::nullopt;
}

TEST_F(FilesTest, KindsWithAndWithoutFollowingLinks) {
  make_kinds();
  // is_file and is_folder follow links, but exists does not: the dangling link is neither file nor
  // folder and still exists.
  const struct {
    const char* name;
    std::optional<FileKind> followed, kept;
    bool is_file, is_folder, exists;
  } cases[] = {
      {"file", FileKind::file, FileKind::file, true, false, true},
      {"folder", FileKind::folder, FileKind::folder, false, true, true},
      {"link-file", FileKind::file, FileKind::link, true, false, true},
      {"link-folder", FileKind::folder, FileKind::link, false, true, true},
      {"dangling", std::nullopt, FileKind::link, false, false, true},
      {"fifo", FileKind::other, FileKind::other, false, false, true},
      {"missing", std::nullopt, std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(at(c.name), Links::follow), c.followed) << c.name;
    EXPECT_EQ(kind_of(at(c.name), Links::keep), c.kept) << c.name;
    EXPECT_EQ(platform::is_file(at(c.name)), c.is_file) << c.name;
    EXPECT_EQ(platform::is_folder(at(c.name)), c.is_folder) << c.name;
    EXPECT_EQ(platform::exists(at(c.name)), c.exists) << c.name;
  }
  auto missing = platform::file_info(at("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // Without a second argument the link is followed: the size is the 5 bytes of the target, not the
  // length of the link's text.
  auto file = platform::file_info(at("link-file"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size, 5u);
  struct stat st;
  ASSERT_EQ(::stat(at("file").c_str(), &st), 0);
  // Only whole seconds are compared; the nanoseconds of st_mtim are left out.
  EXPECT_EQ(file->modified, st.st_mtim.tv_sec);
}

TEST_F(FilesTest, ListingNamesEveryEntryOnceWithWhatItIs) {
  make_kinds();
  auto describe = [&](Links links) {
    std::map<std::string, std::optional<FileKind>> out;
    auto entries = platform::list_folder(dir, links);
    EXPECT_TRUE(entries.has_value());
    for (const auto& e : entries.value_or(std::vector<platform::FolderEntry>())) {
      // The map would silently merge a name listed twice, so duplicates are caught before the
      // entry is stored.
      EXPECT_FALSE(out.count(e.name)) << e.name;
      out[e.name] = e.info ? std::optional<FileKind>(e.info->kind) : std::nullopt;
    }
    return out;
  };
  using Kinds = std::map<std::string, std::optional<FileKind>>;
  // An entry whose target cannot be reached is still listed, only without its info; dropping it
  // would hide dangling links from the caller.
  EXPECT_EQ(describe(Links::follow), (Kinds{{"dangling", std::nullopt},
                                            {"fifo", FileKind::other},
                                            {"file", FileKind::file},
                                            {"folder", FileKind::folder},
                                            {"link-file", FileKind::file},
                                            {"link-folder", FileKind::folder}}));
  EXPECT_EQ(describe(Links::keep), (Kinds{{"dangling", FileKind::link},
                                          {"fifo", FileKind::other},
                                          {"file", FileKind::file},
                                          {"folder", FileKind::folder},
                                          {"link-file", FileKind::link},
                                          {"link-folder", FileKind::link}}));
  // A path that cannot be listed gives nullopt, which keeps it apart from an empty folder's empty
  // list.
  EXPECT_EQ(platform::list_folder(at("missing"), Links::keep), std::nullopt);
  EXPECT_EQ(platform::list_folder(at("file"), Links::keep), std::nullopt);
}

TEST_F(FilesTest, SizeAndRemovalStayInsideTheTree) {
  const std::string tree = at("tree"), outside = at("outside");
  fake::write_file(tree + "/a.bin", std::string(100, 'a'));
  fake::write_file(tree + "/sub/deep/b.bin", std::string(20, 'b'));
  fake::write_file(outside + "/big.bin", std::string(5000, 'x'));
  fs::create_directory_symlink(outside, tree + "/link");
  const uint64_t link_size = outside.size(); // a link counts as its own text
  // The files give 100 + 20 bytes and the folders themselves add nothing. A walk through the link
  // would add the 5000 bytes of big.bin.
  EXPECT_EQ(platform::folder_size(tree), 120 + link_size);
  fs::create_directory_symlink(tree, at("tree-link"));
  EXPECT_EQ(platform::folder_size(at("tree-link")), 120 + link_size) << "the top link is listed";
  EXPECT_EQ(platform::folder_size(at("missing")), 0u);

  // A refused path stays, with the folders above it; the rest goes.
  std::vector<std::string> asked;
  // The callback does the removing and its answer says whether the path went. It is asked about
  // the folders above a refused file too; those stay because they are not empty.
  platform::remove_tree(tree, [&](const std::string& p) {
    asked.push_back(p.substr(tree.size()));
    return p.ends_with("/b.bin") ? false : platform::remove_path(p);
  });
  // The order of the calls is not part of the check, so the paths are sorted first.
  std::sort(asked.begin(), asked.end());
  // The empty string is the tree itself. "/link" appears with nothing below it: the link is
  // removed as an entry and its target never entered.
  EXPECT_EQ(asked, (std::vector<std::string>{"", "/a.bin", "/link", "/sub", "/sub/deep",
                                             "/sub/deep/b.bin"}));
  EXPECT_TRUE(fs::exists(tree + "/sub/deep/b.bin"));
  EXPECT_FALSE(fs::exists(tree + "/a.bin"));
  EXPECT_FALSE(platform::exists(tree + "/link"));
  EXPECT_EQ(fake::read_file(outside + "/big.bin").size(), 5000u);
}

TEST_F(FilesTest, CreationsRefuseWhatIsPlantedAtThePath) {
  fake::write_file(at("victim"), "keep");
  // This mask would cut 0755 to 0700. The first case still expects 0755 because its third setting
  // is true; the last leaves that out and gets 0700.
  const mode_t old_mask = ::umask(077);
  // The cases build on each other and must stay in this order. The refusals find "keep" in the
  // victim, replace then leaves "new", and append makes that "newnew".
  const struct {
    const char* label;
    std::string path;
    platform::NewFile how;
    std::optional<int> error;
    std::string after;            // the file's bytes after "new" was written
    std::optional<unsigned> mode; // of a file made here
  } cases[] = {
      {"fresh where nothing is", at("new"), {platform::Create::fresh, 0755, true}, {}, "new", 0755},
      {"fresh over a file", at("victim"), {platform::Create::fresh}, EEXIST, "keep", {}},
      {"fresh over a link", at("link"), {platform::Create::fresh}, EEXIST, "keep", {}},
      {"replace over a link", at("link"), {platform::Create::replace}, ELOOP, "keep", {}},
      {"replace truncates", at("victim"), {platform::Create::replace}, {}, "new", {}},
      {"append", at("victim"), {platform::Create::append}, {}, "newnew", {}},
      {"the umask narrows the mode",
       at("masked"),
       {platform::Create::fresh, 0755},
       {},
       "new",
       0700},
  };
  fs::create_symlink(at("victim"), at("link"));
  for (const auto& c : cases) {
    auto file = platform::create_file(c.path, c.how);
    if (c.error) {
      ASSERT_FALSE(file.ok()) << c.label;
      EXPECT_EQ(file.error(), platform::sys_error_text(*c.error)) << c.label;
    } else {
      ASSERT_TRUE(file.ok()) << c.label << ": " << file.error();
      ASSERT_TRUE(file->write("new").ok()) << c.label;
      ASSERT_TRUE(file->close().ok()) << c.label;
      if (c.mode) {
        EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::mask, fs::perms(*c.mode))
            << c.label;
      }
    }
    // After a refusal the victim is read instead of the path, since a write through the planted
    // link would have landed there.
    EXPECT_EQ(fake::read_file(c.error ? at("victim") : c.path), c.after) << c.label;
  }
  ::umask(old_mask);
}

TEST_F(FilesTest, CopyKeepsBytesAndModeAndRefusesALinkAtTheTarget) {
  fake::write_file(at("from"), std::string(200000, 'c'));
  ::chmod(at("from").c_str(), 0750);
  EXPECT_EQ(platform::copy_file(at("from"), at("to")), 0);
  EXPECT_EQ(fake::read_file(at("to")), std::string(200000, 'c'));
  // Under the common umask 022 a new file would get 0644 or 0755, so 0750 shows that the source's
  // mode was carried over.
  EXPECT_EQ(fs::status(at("to")).permissions() & fs::perms::mask, fs::perms(0750));

  fake::write_file(at("victim"), "keep");
  fs::create_symlink(at("victim"), at("planted"));
  EXPECT_EQ(platform::copy_file(at("from"), at("planted")), ELOOP);
  EXPECT_EQ(fake::read_file(at("victim")), "keep");
  EXPECT_EQ(platform::copy_file(at("missing"), at("to")), ENOENT);
}

// These calls return the errno itself, with 0 for success, so callers can tell the failures apart
// without parsing a message.
TEST_F(FilesTest, WholeFileStepsAnswerTheErrno) {
  fake::write_file(at("a"), "a");
  fs::create_directory(at("folder"));
  EXPECT_EQ(platform::rename_path(at("a"), at("b")), 0);
  EXPECT_EQ(fake::read_file(at("b")), "a");
  EXPECT_EQ(platform::rename_path(at("a"), at("c")), ENOENT);
  // Linux answers EISDIR when a folder is unlinked; the folder is left for other calls to remove.
  EXPECT_EQ(platform::remove_file(at("folder")), EISDIR);
  EXPECT_EQ(platform::remove_file(at("b")), 0);
  EXPECT_EQ(platform::remove_file(at("b")), ENOENT);
  EXPECT_EQ(platform::create_folders(at("x/y/z")), 0);
  EXPECT_TRUE(fs::is_directory(at("x/y/z")));
  fake::write_file(at("plain"), "");
  EXPECT_EQ(platform::create_folders(at("plain/sub")), ENOTDIR);

  // The first call creates the file and the second adds to its end. A missing parent folder is not
  // created, so the last call here fails.
  EXPECT_TRUE(platform::append_to_file(at("diary"), "one\n"));
  EXPECT_TRUE(platform::append_to_file(at("diary"), "two\n"));
  EXPECT_EQ(fake::read_file(at("diary")), "one\ntwo\n");
  EXPECT_FALSE(platform::append_to_file(at("missing/diary"), "x"));
}

TEST_F(FilesTest, PathsResolvedThroughLinks) {
  fs::create_directories(at("real/inner"));
  fs::create_directory_symlink(at("real"), at("via"));
  EXPECT_EQ(platform::canonical_path(at("via/inner")), at("real/inner"));
  EXPECT_EQ(platform::canonical_path(at("via/none")), std::nullopt);
  // The path need not exist: "via" resolves to "real", "none" is missing and the ".." after it
  // cancels it, which leaves real/x. canonical_path gives nullopt for such a path.
  EXPECT_EQ(platform::resolved_path(at("via/none/../x")), at("real/x"));
}

TEST_F(FilesTest, AnOpenFileIsTheInodeNotTheName) {
  auto file = platform::create_file(at("setup"), {platform::Create::fresh});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("0123456789").ok());
  // Overwrites bytes 2 and 3 in place, so the ten digits become "01AB456789" and the length stays
  // 10.
  ASSERT_TRUE(file->write_at(2, "AB").ok());
  ASSERT_TRUE(file->sync_data().ok());
  // The reader has a descriptor of its own and goes on working after the writing one is closed.
  auto ro = file->reopen_for_reading();
  ASSERT_TRUE(ro.ok()) << ro.error();
  ASSERT_TRUE(file->close().ok());

  fake::write_file(at("other"), "other");
  ASSERT_EQ(::rename(at("other").c_str(), at("setup").c_str()), 0);
  // A lookup by name would now read "other"; the reader still sees the inode it was opened on.
  EXPECT_EQ(ro->read_from(0).value(), "01AB456789");
  EXPECT_EQ(ro->read_from(7).value(), "789");
  EXPECT_EQ(ro->read_from(50).value(), "");
  // Up to an end, as far as the file goes.
  EXPECT_EQ(ro->read_from(2, 6).value(), "AB45");
  // The second number is an end offset, not a count: 2 to 6 is four bytes, 7 to 50 stops at the
  // file's end at 10, and 5 to 5 is empty.
  EXPECT_EQ(ro->read_from(7, 50).value(), "789");
  EXPECT_EQ(ro->read_from(5, 5).value(), "");
  EXPECT_EQ(ro->info()->size, 10u);
  char buf[4];
  // Only two bytes remain from offset 8, so the count comes back short and is not an error.
  EXPECT_EQ(ro->read_at(8, buf, sizeof buf).value(), 2u);
  // The read starts at byte 0, so the read_from calls above did not move the position either.
  EXPECT_EQ(ro->read(buf, sizeof buf).value(), 4u) << "read_at leaves the position";
  EXPECT_EQ(std::string(buf, 4), "01AB");

  // Linux lets a folder be opened for reading; only the read itself fails, so a caller has to
  // check both steps.
  auto dir_open = platform::open_for_reading(dir);
  ASSERT_TRUE(dir_open.ok());
  auto dir_read = dir_open->read(buf, sizeof buf);
  ASSERT_FALSE(dir_read.ok());
  EXPECT_EQ(dir_read.error(), "Is a directory (os error 21)");
}

// Both ways below a folder, openat2 and the walk for kernels without it,
// give the same answers.
TEST_F(FilesTest, OpenBelowNeverFollowsALinkNorLeaves) {
  fake::write_file(at("top/logs/a.log"), "inside");
  fake::write_file(at("outside/a.log"), "outside");
  fs::create_symlink(at("outside/a.log"), at("top/logs/file-link.log"));
  fs::create_symlink(at("outside"), at("top/folder-link"));
  fs::create_symlink(at("top/logs/a.log"), at("top/inner-link.log"));
  // A link is refused even when its target lies inside the folder, as inner-link.log shows.
  // Doubled slashes and "." are accepted, while ".." out of the folder gives EXDEV.
  const struct {
    const char* rel;
    int error;
  } cases[] = {
      {"logs/a.log", 0},         {"logs//./a.log", 0},           {"logs/file-link.log", ELOOP},
      {"folder-link/a.log", ELOOP}, {"inner-link.log", ELOOP}, {"../outside/a.log", EXDEV},
      {"logs/missing.log", ENOENT},
  };
  // O_PATH gives a descriptor that cannot read; it only serves the walk as its starting folder.
  const int top = ::open(at("top").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  for (const auto& c : cases) {
    platform::File file;
    EXPECT_EQ(platform::open_below(at("top"), c.rel, platform::OpenWait::no_wait, file), c.error)
        << c.rel;
    // The walk returns either a descriptor or the negated errno, so -fd is the error: -ELOOP
    // becomes ELOOP.
    int fd = platform::detail::open_below_walk(top, c.rel, O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(fd < 0 ? -fd : 0, c.error) << "walk " << c.rel;
    if (c.error == 0) {
      EXPECT_EQ(*file.read_from(0), "inside") << c.rel;
      // The File takes over fd, which is why nothing closes it here.
      platform::File walked = platform::File::adopt(fd);
      EXPECT_EQ(*walked.read_from(0), "inside") << "walk " << c.rel;
    }
  }
  ::close(top);
}

// Staying on the folder's mount: a file system mounted below it and a bind
// mount are refused both ways, openat2 and the walk. Needs a mount
// namespace of the test's own (root, as in CI).
TEST_F(FilesTest, OpenBelowCanStayOnTheFoldersMount) {
  // The new mount namespace stays with this process for the rest of its run; leaving the test does
  // not undo it.
  if (::unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  // A new namespace starts with copies of mounts that may be shared. Making them all private keeps
  // the mounts below from spreading back to the rest of the system.
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  fake::write_file(at("top/own/a.log"), "inside");
  fake::write_file(at("outside/a.log"), "outside");
  fs::create_directories(at("top/tmp"));
  fs::create_directories(at("top/bound"));
  if (::mount("tmpfs", at("top/tmp").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
  // As a local it is destroyed before the fixture, even when an ASSERT returns early, so
  // remove_all never meets a live mount. MNT_DETACH works even while a descriptor below the mount
  // is still open.
  struct Unmount {
    std::vector<std::string> at;
    ~Unmount() {
      for (const auto& p : at)
        ::umount2(p.c_str(), MNT_DETACH);
    }
  } unmount{{at("top/tmp")}};
  // Written after the mount, so the file lies in the tmpfs and not in the folder hidden beneath
  // it.
  fake::write_file(at("top/tmp/a.log"), "mounted");
  ASSERT_EQ(::mount(at("outside").c_str(), at("top/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  // Added only once the bind mount has succeeded, and at the front, so the later mount is undone
  // first.
  unmount.at.insert(unmount.at.begin(), at("top/bound"));
  const int top = ::open(at("top").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  // The bind mount shows a folder of the same file system, so its device number equals that of
  // top. Comparing devices would catch tmp but miss bound; the check has to tell mounts apart.
  const struct {
    const char* rel;
    int stay, cross;
  } cases[] = {{"own/a.log", 0, 0}, {"tmp/a.log", EXDEV, 0}, {"bound/a.log", EXDEV, 0}};
  for (const auto& c : cases) {
    for (auto mounts : {platform::Mounts::stay, platform::Mounts::cross}) {
      const int want = mounts == platform::Mounts::stay ? c.stay : c.cross;
      platform::File file;
      EXPECT_EQ(platform::open_below(at("top"), c.rel, platform::OpenWait::no_wait, file, mounts),
                want)
          << c.rel;
      int fd = platform::detail::open_below_walk(top, c.rel, O_RDONLY | O_CLOEXEC, 0,
                                                 mounts == platform::Mounts::stay);
      EXPECT_EQ(fd < 0 ? -fd : 0, want) << "walk " << c.rel;
      if (fd >= 0)
        ::close(fd);
    }
  }
  ::close(top);
}

TEST_F(FilesTest, ANoWaitOpenOfAFifoNeverHolds) {
  ASSERT_EQ(::mkfifo(at("game.log").c_str(), 0644), 0);
  // A plain read-only open of a FIFO blocks until some writer opens it, and this one has none, so
  // without no_wait the test would hang here.
  auto fifo = platform::open_for_reading(at("game.log"), platform::OpenWait::no_wait);
  ASSERT_TRUE(fifo.ok()) << fifo.error();
  EXPECT_EQ(fifo->info()->kind, FileKind::other);
  char buf[8];
  EXPECT_EQ(fifo->read(buf, sizeof buf).value(), 0u) << "no writer: the end at once";
}

TEST_F(FilesTest, PendingFileReplacesOnlyWhenCommitted) {
  const std::string target = at("old.zip");
  fake::write_file(target, "earlier");
  // Lists the whole folder, so a temporary file left under any name would show up.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    // This one is never committed: leaving the block destroys it, which must remove the temporary
    // file and leave the target as it was.
    auto pending = platform::PendingFile::beside(target);
    ASSERT_TRUE(pending.ok()) << pending.error();
    // The temporary file sits in the target's own folder, because a rename can replace a file in
    // one step only within one file system.
    const std::string temp = pending->path();
    EXPECT_TRUE(temp.starts_with(dir + "/.old.zip.") && temp.ends_with(".tmp")) << temp;
    ASSERT_TRUE(pending->file().write("half").ok());
    EXPECT_EQ(names().size(), 2u);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"old.zip"}) << "an uncommitted file goes";
  EXPECT_EQ(fake::read_file(target), "earlier");

  auto pending = platform::PendingFile::beside(target);
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(pending->file().write("whole").ok());
  ASSERT_TRUE(pending->commit().ok());
  EXPECT_EQ(fake::read_file(target), "whole");
  // pending is still alive here, so it was the commit, not the destructor, that made the temporary
  // name go.
  EXPECT_EQ(names(), std::vector<std::string>{"old.zip"});

  // The missing folder is reported when the pending file is made, before a caller has written
  // anything.
  auto nowhere = platform::PendingFile::beside(at("missing/a.zip"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

} // namespace
