// Stands in for the parse helper where a test needs a helper that does what
// the real one never would; any other page goes to the real brenvo-parse
// beside it, unchanged (its input is a file of its own, read again from its
// start). A page that holds
//   "stand-in:refuse"         exits 3 at once, as a helper of another build;
//   "stand-in:unconfined"     exits 4 at once, as a helper the system will
//                             not let confine itself;
//   "stand-in:not-text"       answers 120 bytes that are not UTF-8;
//   "stand-in:hold=PATH-->"   first opens the FIFO at PATH and reads it to its
//                             end, so the test decides when the parse goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
    else if (n == 0)
      return true;
    else if (errno != EINTR)
      return false;
  }
}

} // namespace

int main(int argc, char** argv) {
  std::string page;
  if (!read_all(0, page))
    return 5;
  if (page.find("stand-in:refuse") != std::string::npos)
    return 3;
  if (page.find("stand-in:unconfined") != std::string::npos)
    return 4;
  if (page.find("stand-in:not-text") != std::string::npos) {
    const std::string cp1251(120, '\xD1');
    return ::write(1, cp1251.data(), cp1251.size()) == static_cast<ssize_t>(cp1251.size()) ? 0 : 5;
  }
  if (size_t at = page.find("stand-in:hold="); at != std::string::npos) {
    at += std::string("stand-in:hold=").size();
    const std::string fifo = page.substr(at, page.find("-->", at) - at);
    int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return 6;
    std::string ignored;
    read_all(fd, ignored);
    ::close(fd);
  }
  if (::lseek(0, 0, SEEK_SET) != 0)
    return 5;
  std::string real = argv[0];
  real = real.substr(0, real.rfind('/') + 1) + "brenvo-parse";
  argv[0] = real.data();
  (void)argc;
  ::execv(real.c_str(), argv);
  return 127;
}
