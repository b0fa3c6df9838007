#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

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

} // namespace platform
