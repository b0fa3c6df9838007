// Stands in for the parse helper: confines itself as brenvo-parse does, reads
// its input, then tries what a confined program must not be able to do.
//   fake-confine_probe MEMORY_BYTES CPU_NS FILE < input
// One line each on standard output: "input N" for the bytes read; "NAME done"
// or "NAME refused ERRNO" for opening FILE, a TCP socket, a local socket, a
// copy of a descriptor, a fork, raising the descriptor limit, and opening FILE
// once standard error is closed; "limit as|cpu SOFT HARD".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/confine.h"

namespace {

bool number(const char* arg, unsigned long long& out) {
  std::string_view s = arg;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string said;

// A descriptor (or 0) when it was done, -1 with errno when refused.
void tried(const char* what, long r) {
  const int e = errno;
  said += std::string(what) + (r >= 0 ? " done" : " refused " + std::to_string(e)) + "\n";
  if (r > 2)
    ::close(static_cast<int>(r));
}

void limit(const char* what, int resource) {
  rlimit r{};
  ::getrlimit(resource, &r);
  said += std::string("limit ") + what + " " + std::to_string(r.rlim_cur) + " " +
          std::to_string(r.rlim_max) + "\n";
}

} // namespace

int main(int argc, char** argv) {
  unsigned long long bytes = 0, cpu_ns = 0;
  if (argc != 4 || !number(argv[1], bytes) || !number(argv[2], cpu_ns))
    return 3;
  if (auto s = platform::confine_self({static_cast<size_t>(bytes), static_cast<long long>(cpu_ns)});
      !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 4;
  }
  const char* file = argv[3];
  size_t input = 0;
  char buf[4096];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno != EINTR)
      return 5;
    input += n > 0 ? static_cast<size_t>(n) : 0;
  }
  said += "input " + std::to_string(input) + "\n";
  tried("open", ::open(file, O_RDONLY | O_CLOEXEC));
  tried("inet-socket", ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  tried("local-socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  tried("dup", ::dup(0));
  pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(0);
  tried("fork", pid > 0 ? 0 : -1);
  if (pid > 0)
    ::waitpid(pid, nullptr, 0);
  rlimit more{64, 64};
  tried("raise", ::setrlimit(RLIMIT_NOFILE, &more));
  ::close(2);
  tried("reopen", ::open(file, O_RDONLY | O_CLOEXEC));
  limit("as", RLIMIT_AS);
  limit("cpu", RLIMIT_CPU);
  for (std::string_view s = said; !s.empty();) {
    ssize_t n = ::write(1, s.data(), s.size());
    if (n <= 0)
      return 5;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}
