/*
 * Wraps Linux file calls behind path functions and two owning types, File for a descriptor and
 * PendingFile for a replacement under construction. Failures come back as errno numbers, error
 * texts, empty optionals or false, depending on the function. The functions ending in _below open
 * a trusted-as-given folder first and resolve the relative path under it through openat2, or by a
 * walk component by component where that call is not available. A PendingFile is written beside
 * its target, then synced, closed and renamed over it by commit; without a commit its destructor
 * removes the temporary.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/linux/internal.h"

namespace platform {

namespace fs = std::filesystem;
using brenvo::err;
using brenvo::sys_error_text;

namespace {

// Devices, pipes and sockets match none of the three tests and keep FileInfo's default kind. The
// link case can arise only from a stat that did not follow links.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode))
    info.kind = FileKind::file;
  else if (S_ISDIR(st.st_mode))
    info.kind = FileKind::folder;
  else if (S_ISLNK(st.st_mode))
    info.kind = FileKind::link;
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.owner = static_cast<uint32_t>(st.st_uid);
  return info;
}

// Follows links, so a link to a folder counts as a folder; a path that cannot be looked up is
// simply false.
bool stat_is(const std::string& host, bool (*kind)(mode_t)) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && kind(st.st_mode);
}

// Takes over dirfd: closedir closes it at the end, and the failure branch closes it by hand
// because fdopendir did not take it. The recursion keeps one descriptor open for each level it is
// down.
uint64_t size_below(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return 0;
  }
  uint64_t total = 0;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    // Without this the walk would enter the folder itself and its parent again and again. A name
    // such as ".a" passes, since its second character is neither the end nor a dot.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
      continue;
    struct stat st;
    // An entry that vanished or cannot be looked up is left out of the sum rather than ending it.
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the gap since fstatat: a folder swapped for a link meanwhile fails to
      // open and adds nothing.
      int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0)
        total += size_below(sub);
    } else {
      // Files and links alike: the size the listing reports.
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  ::closedir(d);
  return total;
}

std::string random_suffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the closing NUL, hence the minus one: 37 - 1 = 36 characters to draw from.
  for (int i = 0; i < 10; ++i)
    out += kChars[rd() % (sizeof kChars - 1)];
  return out;
}

// Returns 0 or the errno, EEXIST when the new name is taken. The fallback cannot move folders, as
// Linux makes no hard links to them, and for a moment the file has both names.
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // A file system without the flag: a second name made only where none
  // stands, then the first one dropped.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0)
    return errno;
  if (::unlinkat(from_dir, from, 0) != 0) {
    // Kept before the second name is taken back, since that unlinkat may overwrite errno.
    int e = errno;
    ::unlinkat(to_dir, to, 0);
    return e;
  }
  return 0;
}

} // namespace

// ---- Looking at paths -------------------------------------------------------

brenvo::Result<FileInfo> file_info(const std::string& host, Links links) {
  struct stat st;
  int rc = links == Links::follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  if (rc != 0)
    return err(sys_error_text(errno));
  return info_of(st);
}

bool is_file(const std::string& host) {
  return stat_is(host, [](mode_t m) { return S_ISREG(m); });
}

bool is_folder(const std::string& host) {
  return stat_is(host, [](mode_t m) { return S_ISDIR(m); });
}

// Uses lstat, so a link whose target is gone still exists here, while is_file and is_folder say
// false for it.
bool exists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

// Every component has to exist, or the result is empty. realpath allocates the buffer itself when
// given nullptr, so it must be released with free, not delete.
std::optional<std::string> canonical_path(const std::string& host) {
  std::unique_ptr<char, decltype(&::free)> p(::realpath(host.c_str(), nullptr), &::free);
  if (!p)
    return std::nullopt;
  return std::string(p.get());
}

// Unlike canonical_path, accepts a path whose tail does not exist yet: links are resolved in the
// part that exists, and the rest is tidied as text.
std::optional<std::string> resolved_path(const std::string& host) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(host), ec);
  if (ec)
    return std::nullopt;
  return p.string();
}

// ---- Folders ------------------------------------------------------------------

std::optional<std::vector<FolderEntry>> list_folder(const std::string& host, Links links,
                                                    FileInfo* opened) {
  DIR* d = ::opendir(host.c_str());
  if (!d)
    return std::nullopt;
  if (opened) {
    // Asked of the open descriptor, so the information belongs to the very folder being listed
    // even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(::dirfd(d), &st) != 0) {
      ::closedir(d);
      return std::nullopt;
    }
    *opened = info_of(st);
  }
  std::vector<FolderEntry> out;
  const int flags = links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..")
      continue;
    // The entry is listed even when its lookup fails; info then stays empty, as for a dangling
    // link under Links::follow.
    FolderEntry entry{std::string(name), std::nullopt};
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, flags) == 0)
      entry.info = info_of(st);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

// A link given as host is followed, but links found below are not. A folder that cannot be opened
// gives 0, the same as an empty one.
uint64_t folder_size(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  return size_below(fd);
}

// Returns 0 also when the folders stood there already.
int create_folders(const std::string& host) {
  std::error_code ec;
  fs::create_directories(host, ec);
  return ec.value();
}

// Works from the bottom up, since a folder can be removed only once it is empty. remove_one does
// the removing and its answer is not looked at, so one refusal does not stop the rest.
void remove_tree(const std::string& host,
                 const std::function<bool(const std::string&)>& remove_one) {
  std::error_code ec;
  // Does not follow links: a link to a folder is handed to remove_one as itself, and what it
  // points to is left alone.
  auto st = fs::symlink_status(host, ec);
  if (ec)
    return;
  if (fs::is_directory(st)) {
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec))
      remove_tree(it->path().string(), remove_one);
  }
  remove_one(host);
}

// False both when the removal failed and when nothing stood there. A folder goes only if it is
// empty.
bool remove_path(const std::string& host) {
  std::error_code ec;
  return fs::remove(host, ec);
}

// ---- Whole files --------------------------------------------------------------

int remove_file(const std::string& host) { return ::unlink(host.c_str()) == 0 ? 0 : errno; }

// Replaces a file standing at the new name in one step, which PendingFile::commit builds on;
// rename_no_replace is the variant that refuses.
int rename_path(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

int hard_link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Returns 0 or the first errno: once e is set, both loops end and later failures do not overwrite
// it. A link standing at the destination is refused by O_NOFOLLOW, not written through.
int copy_file(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return errno;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  // Drops the file type bits: 0100644 becomes 0644.
  mode_t mode = st.st_mode & 07777;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  // The mode given to open is cut by the umask (0664 under 022 becomes 0644) and ignored for a
  // file that existed, so it is set again here.
  int e = ::fchmod(out, mode) == 0 ? 0 : errno;
  char buf[65536];
  while (e == 0) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR)
        e = errno;
      continue;
    }
    if (n == 0)
      break;
    // write may take less than asked: of 65536 bytes it may take 40000, and the next turn offers
    // the remaining 25536.
    for (ssize_t off = 0; off < n && e == 0;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno != EINTR)
          e = errno;
      } else {
        off += w;
      }
    }
  }
  if (e == 0 && ::fsync(out) != 0)
    e = errno;
  // A close can report a late write error, which counts unless an earlier one is already held.
  if (::close(out) != 0 && e == 0)
    e = errno;
  ::close(in);
  return e;
}

// Hands over the text in a single write, and O_APPEND places it at the current end even with other
// writers about. A short write returns false, though part of the text is then in the file.
bool append_to_file(const std::string& host, std::string_view text) {
  int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  return n >= 0 && static_cast<size_t>(n) == text.size();
}

// ---- Open files ---------------------------------------------------------------

File::~File() {
  if (fd_ >= 0)
    ::close(fd_);
}

// -1 means no descriptor. Emptying the source leaves a single owner, so the number is not closed
// twice.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// The File owns fd from here on and closes it; the caller must not.
File File::adopt(int fd) {
  File f;
  f.fd_ = fd;
  return f;
}

// May return fewer bytes than asked, and 0 at the end of the file. A signal's interruption is
// retried, not reported.
brenvo::Result<size_t> File::read(void* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR)
      return err(sys_error_text(errno));
  }
}

// Leaves the file's own position alone, so it can be mixed with read.
brenvo::Result<size_t> File::read_at(uint64_t offset, void* buf, size_t n) {
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR)
      return err(sys_error_text(errno));
  }
}

// The end is the size at this moment; bytes appended later are not read. A file that reports size
// 0 gives an empty string.
brenvo::Result<std::string> File::read_from(uint64_t offset) {
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    return err(sys_error_text(errno));
  return read_from(offset, static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)));
}

// Stops at end or at the end of the file, whichever comes first. With offset 100, end 1000 and a
// file of 300 bytes, want drops to 200; once those are read the buffer grows to 900, the next read
// returns 0, and the result is cut back to 200 bytes.
brenvo::Result<std::string> File::read_from(uint64_t offset, uint64_t end) {
  if (end <= offset)
    return std::string();
  // Sized by the request, not trusted whole: what the file holds now bounds
  // the first allocation, so a short file asked for much costs what it has.
  uint64_t want = end - offset;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
    want = std::min<uint64_t>(want,
                              static_cast<uint64_t>(st.st_size) > offset ? st.st_size - offset : 0);
  std::string bytes(static_cast<size_t>(want), '\0');
  size_t len = 0;
  while (offset < end) {
    // Room is made before reading, because a read of 0 bytes would look like the end of the file.
    // Growth doubles, by at least 65536, and is capped at the whole request: offset and len
    // advance together, so end - offset + len stays the same.
    if (len == bytes.size())
      bytes.resize(static_cast<size_t>(
          std::min<uint64_t>(end - offset + len, len + std::max<size_t>(len, 65536))));
    auto got = read_at(offset, bytes.data() + len, bytes.size() - len);
    if (!got)
      return err(got.error());
    if (*got == 0)
      break;
    len += *got;
    offset += *got;
  }
  bytes.resize(len);
  return bytes;
}

// Loops until all is taken. On an error, what earlier turns wrote stays in the file.
brenvo::Status File::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return err(sys_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The offset advances with the data after a short write. On a file opened for appending, Linux
// writes at the end whatever the offset says.
brenvo::Status File::write_at(uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return err(sys_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

// A size beyond the current end extends the file with zero bytes.
brenvo::Status File::truncate(uint64_t size) {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    if (errno != EINTR)
      return err(sys_error_text(errno));
  return {};
}

brenvo::Result<FileInfo> File::info() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    return err(sys_error_text(errno));
  return info_of(st);
}

brenvo::Status File::sync() {
  if (::fsync(fd_) != 0)
    return err(sys_error_text(errno));
  return {};
}

// Leaves out metadata that is not needed to read the data back, such as the modification time;
// sync writes that too.
brenvo::Status File::sync_data() {
  if (::fdatasync(fd_) != 0)
    return err(sys_error_text(errno));
  return {};
}

brenvo::Result<File> File::reopen_for_reading() const {
  // Through our own descriptor table rather than the path: the same inode.
  std::string self = "/proc/self/fd/" + std::to_string(fd_);
  // A new open rather than a dup: it has its own position and can read even where this File was
  // opened for writing only. It needs /proc, and permissions are checked again.
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return err(sys_error_text(errno));
  return adopt(fd);
}

std::optional<std::string> File::location() const {
  std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::string out(4096, '\0');
  ssize_t n = ::readlink(self.c_str(), out.data(), out.size());
  // readlink cuts silently and adds no NUL, so a full buffer is treated as cut. Something without
  // a path, such as "pipe:[123]", does not start with a slash.
  if (n <= 0 || static_cast<size_t>(n) >= out.size() || out[0] != '/')
    return std::nullopt;
  out.resize(static_cast<size_t>(n));
  // A file removed meanwhile keeps its last name with this mark.
  if (out.size() > 10 && out.compare(out.size() - 10, 10, " (deleted)") == 0)
    return std::nullopt;
  return out;
}

brenvo::Status File::close() {
  int rc = ::close(fd_);
  // Cleared even on failure, because Linux has released the number by then; a second close could
  // hit a descriptor opened since.
  fd_ = -1;
  if (rc != 0)
    return err(sys_error_text(errno));
  return {};
}

brenvo::Result<File> open_for_reading(const std::string& host, OpenWait wait) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. It stays set on the
  // descriptor afterwards.
  int flags = O_RDONLY | O_CLOEXEC | (wait == OpenWait::no_wait ? O_NONBLOCK : 0);
  int fd = ::open(host.c_str(), flags);
  if (fd < 0)
    return err(sys_error_text(errno));
  return File::adopt(fd);
}

namespace detail {

namespace {

// The mount an open file lies on: its mount id where the kernel tells it (a
// bind mount of the same file system has one of its own), else its device.
uint64_t mount_of(int fd) {
  struct statx stx = {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID))
    return stx.stx_mnt_id;
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

} // namespace

// Returns the descriptor or minus the errno. Opens one component at a time, each relative to the
// folder opened before it, so a rename higher up cannot redirect the walk.
int open_below_walk(int dirfd, const std::string& rel, int flags, unsigned mode, bool same_mount) {
  const uint64_t mount = same_mount ? mount_of(dirfd) : 0;
  // The loop closes at after each step, so it works on a copy; dirfd stays the caller's.
  int at = ::dup(dirfd);
  if (at < 0)
    return -errno;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string part = rel.substr(start, last ? std::string::npos : slash - start);
    start = slash + 1;
    // Refused wherever it stands, even in "a/../b", since a step up from an open folder could lead
    // out if that folder was moved.
    if (part == "..") {
      ::close(at);
      return -EXDEV;
    }
    // The empty parts of "a//b" are skipped. In "a/" the last part is empty, and "." then opens
    // the folder a itself.
    if (part.empty() || part == ".") {
      if (!last)
        continue;
      part = ".";
    }
    // The folders on the way are opened with O_PATH, which needs no read permission on them; only
    // the last part gets the caller's flags.
    int next = ::openat(at, part.c_str(),
                        last ? flags | O_NOFOLLOW
                             : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    // Saved now, as fstatat and close below may change errno.
    int e = errno;
    if (next < 0 && e == ENOTDIR) {
      // O_PATH with O_NOFOLLOW takes a link as itself, which is no folder.
      struct stat st;
      // ELOOP is also what openat2 gives for a link, so both ways report it alike.
      if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        e = ELOOP;
    }
    ::close(at);
    if (next < 0)
      return -e;
    // Checked after each step, so a mount met halfway is refused just like one at the end.
    if (same_mount && mount_of(next) != mount) {
      ::close(next);
      return -EXDEV;
    }
    if (last)
      return next;
    at = next;
  }
}

} // namespace detail

namespace {

// rel below the folder open at dir, as open_below describes; the descriptor
// or minus the errno.
int open_beneath(int dir, const std::string& rel, int flags, unsigned mode = 0,
                 Mounts mounts = Mounts::cross) {
  // openat2 refuses an empty path, so the folder itself is asked for as ".".
  const std::string path = rel.empty() ? std::string(".") : rel;
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  // openat2, unlike open, fails with EINVAL when a mode is given without O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS |
                (mounts == Mounts::stay ? RESOLVE_NO_XDEV : 0);
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
  if (fd >= 0)
    return fd;
  // No openat2 (before Linux 5.6, or filtered away): the same by hand.
  if (errno == ENOSYS || errno == EPERM)
    return detail::open_below_walk(dir, path, flags, mode, mounts == Mounts::stay);
  return -errno;
}

// The folder that holds rel's last component, opened below folder, and that
// component's name; the descriptor or minus the errno.
int parent_below(const std::string& folder, std::string_view rel, std::string& name) {
  std::string path(rel);
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return -EINVAL;
  // Links in folder itself are followed; the restrictions apply to rel alone.
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return -errno;
  if (slash == std::string::npos)
    return dir;
  int parent = open_beneath(dir, path.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(dir);
  return parent;
}

} // namespace

// Returns 0 or the errno as a positive number. out is touched only on success, and a file it held
// before is then closed.
int open_below(const std::string& folder, std::string_view rel, OpenWait wait, File& out,
               Mounts mounts) {
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return errno;
  const int flags = O_RDONLY | O_CLOEXEC | (wait == OpenWait::no_wait ? O_NONBLOCK : 0);
  int fd = open_beneath(dir, std::string(rel), flags, 0, mounts);
  ::close(dir);
  if (fd < 0)
    return -fd;
  out = File::adopt(fd);
  return 0;
}

// Removes a file, or a link as itself; with flags 0 unlinkat does not remove folders.
int remove_below(const std::string& folder, std::string_view rel) {
  std::string name;
  int parent = parent_below(folder, rel, name);
  if (parent < 0)
    return -parent;
  int e = ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
  ::close(parent);
  return e;
}

// Makes the last component only, so its parents must exist. A folder already there counts as
// success.
int make_folder_below(const std::string& folder, std::string_view rel) {
  std::string name;
  int parent = parent_below(folder, rel, name);
  if (parent < 0)
    return -parent;
  int e = ::mkdirat(parent, name.c_str(), 0777) == 0 ? 0 : errno;
  if (e == EEXIST) {
    // Whatever stands there must be a folder of its own, not a link to one.
    int fd = open_beneath(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    e = fd < 0 ? -fd : 0;
    if (fd >= 0)
      ::close(fd);
  }
  ::close(parent);
  return e;
}

// Only the destination is confined below folder; from is resolved as an ordinary path. An existing
// name is not replaced.
int move_below(const std::string& from, const std::string& folder, std::string_view rel) {
  std::string name;
  int parent = parent_below(folder, rel, name);
  if (parent < 0)
    return -parent;
  int e = rename_no_replace_at(AT_FDCWD, from.c_str(), parent, name.c_str());
  ::close(parent);
  return e;
}

int create_below(const std::string& folder, std::string_view rel, File& out) {
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return errno;
  // O_EXCL makes an existing name fail with EEXIST, links included, and the umask cuts 0666.
  int fd = open_beneath(dir, std::string(rel), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ::close(dir);
  if (fd < 0)
    return -fd;
  out = File::adopt(fd);
  return 0;
}

// The File returned is open for writing only. fresh refuses an existing name and replace empties
// it, both refusing a link at the end of the path; append follows one.
brenvo::Result<File> create_file(const std::string& host, NewFile how) {
  int flags = O_WRONLY | O_CLOEXEC;
  switch (how.how) {
  case Create::fresh:
    flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    break;
  case Create::replace:
    flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
    break;
  case Create::append:
    flags |= O_CREAT | O_APPEND;
    break;
  }
  int fd = ::open(host.c_str(), flags, static_cast<mode_t>(how.mode));
  if (fd < 0)
    return err(sys_error_text(errno));
  File file = File::adopt(fd);
  // exact_mode gets past the umask and also applies to a file that existed. If it fails, the
  // descriptor is closed on return but the file stays on disk.
  if (how.exact_mode && ::fchmod(fd, static_cast<mode_t>(how.mode)) != 0)
    return err(sys_error_text(errno));
  return file;
}

// ---- Pending replacement ------------------------------------------------------

PendingFile::PendingFile(File file, std::string path, std::string target)
    : file_(std::move(file)), path_(std::move(path)), target_(std::move(target)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)),
      target_(std::move(other.target_)), committed_(other.committed_) {
  // Marks the emptied source as done, so its destructor does not remove the temporary that now
  // belongs to this object.
  other.committed_ = true;
}

PendingFile::~PendingFile() {
  if (committed_)
    return;
  file_ = File();
  ::unlink(path_.c_str());
}

// The temporary goes in the target's own folder, because rename cannot cross file systems. "a.txt"
// gives the folder ".", and "/a.txt" gives an empty one, turned into "/".
brenvo::Result<PendingFile> PendingFile::beside(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  if (dir.empty())
    dir = "/";
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  int fd = -1;
  // O_EXCL guarantees a file of our own. Only a name already taken is worth another draw; other
  // errors end the loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = (dir == "/" ? "" : dir) + "/." + base + "." + random_suffix() + ".tmp";
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return err(sys_error_text(errno));
  return PendingFile(File::adopt(fd), temp, target);
}

// The sync must come before the rename, or a crash could leave the target's name on a file whose
// data never reached the disk. On failure committed_ stays false, and the destructor removes the
// temporary.
brenvo::Status PendingFile::commit() {
  if (auto synced = file_.sync(); !synced)
    return synced;
  // What the disk took was reported by the sync; the close adds nothing.
  (void)file_.close();
  if (int e = rename_path(path_, target_))
    return err(sys_error_text(e));
  committed_ = true;
  return {};
}

} // namespace platform
