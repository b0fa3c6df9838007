#include "base/files.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace brenvo {

namespace {

// strerror_r has two signatures depending on the feature macros; these
// overloads take whichever the C library declares.
[[maybe_unused]] const char* pick_message(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* pick_message(const char* msg, const char*) { return msg; }

} // namespace

std::string sys_error_text(int e) {
  char buf[256] = {0};
  const char* msg = pick_message(strerror_r(e, buf, sizeof buf), buf);
  std::string text = msg && *msg ? msg : "Unknown error " + std::to_string(e);
  return text + " (os error " + std::to_string(e) + ")";
}

int replace_file(const std::string& path, std::string_view text, struct stat* written,
                 std::optional<unsigned> wanted_mode) {
  static std::atomic<unsigned> counter{0};
  std::string tmp =
      path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  mode_t mode = 0644;
  struct stat st;
  if (wanted_mode)
    mode = static_cast<mode_t>(*wanted_mode & 07777);
  else if (::stat(path.c_str(), &st) == 0)
    mode = st.st_mode & 07777;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return errno;
  auto fail = [&](int e) {
    if (fd >= 0)
      ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // The umask may have narrowed the mode open() was given.
  if (::fchmod(fd, mode) != 0)
    return fail(errno);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0)
    return fail(errno);
  if (written && ::fstat(fd, written) != 0)
    return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0)
    return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return fail(errno);
  return 0;
}

int read_whole_file(const std::string& host_path, std::string& out) {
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
  out.clear();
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
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

Result<std::string> read_file_text(const std::string& host_path) {
  std::string data;
  if (int e = read_whole_file(host_path, data))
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
