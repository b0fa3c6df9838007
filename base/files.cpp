#include "base/files.h"
#include "base/files_detail.h"
#include "base/running.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace brenvo {

namespace {

// strerror_r has two signatures depending on the feature macros; these
// overloads take whichever the C library declares.
[[maybe_unused]] const char* pick_message(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* pick_message(const char* msg, const char*) { return msg; }

constexpr std::string_view kTempMark = ".tmp-";

// NAME.tmp-PID-N: the sweep at start knows our temporaries by this form.
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Sets the mode (the umask may have narrowed what open() was given), writes
// all of text and fsyncs. 0 or the errno.
int fill(int fd, mode_t mode, std::string_view text, struct stat* written) {
  if (::fchmod(fd, mode) != 0)
    return errno;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0)
    return errno;
  if (written && ::fstat(fd, written) != 0)
    return errno;
  return 0;
}

// Gives the unnamed file behind fd the name tmp.
bool link_unnamed(int fd, const std::string& tmp) {
  // Through our descriptor table: AT_EMPTY_PATH alone needs a capability.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         ::linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

namespace detail {

std::optional<pid_t> temporary_writer(std::string_view entry,
                                      const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (entry.size() <= name.size() + kTempMark.size() || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), kTempMark.size()) != kTempMark)
      continue;
    std::string_view rest = entry.substr(name.size() + kTempMark.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash + 1 == rest.size())
      return std::nullopt;
    std::string_view pid = rest.substr(0, dash), n = rest.substr(dash + 1);
    auto all_digits = [](std::string_view s) {
      return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    auto value = leading_u64(pid);
    if (!all_digits(pid) || !all_digits(n) || !value || *value == 0 || *value > INT_MAX)
      return std::nullopt;
    return static_cast<pid_t>(*value);
  }
  return std::nullopt;
}

} // namespace detail

std::string sys_error_text(int e) {
  char buf[256] = {0};
  const char* msg = pick_message(strerror_r(e, buf, sizeof buf), buf);
  std::string text = msg && *msg ? msg : "Unknown error " + std::to_string(e);
  return text + " (os error " + std::to_string(e) + ")";
}

namespace {

mode_t mode_for(const std::string& path, std::optional<unsigned> wanted_mode) {
  struct stat st;
  if (wanted_mode)
    return static_cast<mode_t>(*wanted_mode & 07777);
  if (::stat(path.c_str(), &st) == 0)
    return st.st_mode & 07777;
  return 0644;
}

} // namespace

namespace detail {

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// text written and synced under a temporary name beside path, closed; the
// name is set on success. 0 or the errno, with nothing left behind.
int stage(const std::string& path, std::string_view text, mode_t mode, struct stat* written,
          std::string& tmp) {
  // An unnamed file first: a kill while it is filled leaves nothing behind.
  // Only the moment between its link and the rename can leave a named one,
  // which the sweep at start removes.
  int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (int e = fill(fd, mode, text, written)) {
      ::close(fd);
      return e;
    }
    tmp = temporary_name(path);
    if (link_unnamed(fd, tmp)) {
      if (::close(fd) == 0)
        return 0;
      int e = errno;
      ::unlink(tmp.c_str());
      return e;
    }
    // No /proc, or a file system that cannot link it: a named temporary.
    ::close(fd);
  }
  tmp = temporary_name(path);
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return errno;
  int e = fill(fd, mode, text, written);
  if (::close(fd) != 0 && e == 0)
    e = errno;
  if (e != 0)
    ::unlink(tmp.c_str());
  return e;
}

int rename_staged(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) == 0)
    return 0;
  int e = errno;
  ::unlink(tmp.c_str());
  return e;
}

} // namespace detail

using detail::folder_of;
using detail::rename_staged;
using detail::stage;

int replace_file(const std::string& path, std::string_view text, struct stat* written,
                 std::optional<unsigned> wanted_mode) {
  std::string tmp;
  if (int e = stage(path, text, mode_for(path, wanted_mode), written, tmp))
    return e;
  return rename_staged(tmp, path);
}

int replace_files(const std::vector<FileText>& files) {
  std::vector<std::string> staged;
  auto drop = [&staged](size_t from) {
    for (size_t i = from; i < staged.size(); ++i)
      ::unlink(staged[i].c_str());
  };
  for (const FileText& f : files) {
    std::string tmp;
    if (int e = stage(f.path, f.text, mode_for(f.path, std::nullopt), nullptr, tmp)) {
      drop(0);
      return e;
    }
    staged.push_back(std::move(tmp));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (int e = rename_staged(staged[i], files[i].path)) {
      drop(i + 1);
      return e;
    }
  }
  return 0;
}

std::string link_target(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
      return at;
    std::string to(buf, static_cast<size_t>(n));
    at = to[0] == '/' ? to : folder_of(at) + "/" + to;
  }
  return at;
}

bool program_running(pid_t pid) {
  if (pid <= 0)
    return false;
  if (pid == ::getpid())
    return true;
  char self[PATH_MAX];
  ssize_t self_len = ::readlink("/proc/self/exe", self, sizeof self);
  if (self_len <= 0)
    return ::kill(pid, 0) == 0 || errno == EPERM;
  char other[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t other_len = ::readlink(link.c_str(), other, sizeof other);
  if (other_len < 0)
    // Gone, or a kernel thread or zombie (no executable): no copy of ours
    // runs there. Any other failure (another user's process) cannot be
    // checked, and what cannot be checked may be running.
    return errno != ENOENT && errno != ESRCH;
  return other_len == self_len && std::memcmp(self, other, static_cast<size_t>(self_len)) == 0;
}

void remove_stale_temporaries(const std::string& folder, const std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  while (const dirent* e = ::readdir(dir)) {
    auto writer = detail::temporary_writer(e->d_name, names);
    if (writer && !program_running(*writer))
      (void)::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

int read_whole_file(const std::string& host_path, std::string& out, size_t bound,
                    std::optional<struct stat>* regular) {
  // Without blocking: a FIFO would hold the open until a writer came.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO, socket or device has no end to read to: no stored file.
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (regular)
    *regular = st;
  out.clear();
  if (static_cast<uint64_t>(st.st_size) > bound) {
    ::close(fd);
    return EFBIG;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0)
      break;
    if (static_cast<size_t>(n) > bound - out.size()) {
      ::close(fd);
      out.clear();
      return EFBIG;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

Result<std::string> read_file_text(const std::string& host_path, size_t bound) {
  std::string data;
  if (int e = read_whole_file(host_path, data, bound))
    return err(sys_error_text(e));
  return data;
}

Status write_file_atomic(const std::string& host_path, std::string_view text,
                         std::optional<unsigned> mode) {
  if (int e = replace_file(host_path, text, nullptr, mode))
    return err(sys_error_text(e));
  return {};
}

} // namespace brenvo
