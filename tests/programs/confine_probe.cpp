// Stands in for the parse helper: confines itself as brenvo-parse does (or,
// with "limits", by the limits alone), reads its input, then tries what a
// confined program must not be able to do.
//   fake-confine_probe full|limits MEMORY_BYTES CPU_NS FILE PID TRY... < input
// One line each on standard output, written as it comes: "input N" for the
// bytes read, then "TRY done" or "TRY refused ERRNO" for each TRY in order:
//   open, reopen (after closing standard error), inet-socket, local-socket,
//   dup, fork, exec, raise (the descriptor limit), kill (SIGSTOP to PID),
//   tgkill (SIGSTOP to PID's thread), ptrace (attach to PID), vm-read
//   (process_vm_readv of PID), exec-map (an executable mapping), i386 and x32
//   (getpid by another calling convention), memory (allocate, grow, free),
//   allocate (until an allocation is refused: "refused 12" once std::bad_alloc
//   is caught), futex-wake (a private wake, as the C++ runtime makes),
//   futex-wait and futex-shared (a wait, a wake of a shared futex),
//   abort (the ending of a failed assertion);
// with "limits", "limit as|cpu SOFT HARD" after them. A call the filter
// forbids ends the probe with SIGSYS before its line.
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confine.h"

namespace {

bool number(const char* arg, unsigned long long& out) {
  std::string_view s = arg;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

void say(const std::string& line) {
  std::string_view s = line;
  while (!s.empty()) {
    ssize_t n = ::write(1, s.data(), s.size());
    if (n <= 0)
      std::_Exit(5);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A descriptor (or 0) when it was done, -1 with errno when refused.
void tried(const char* what, long r) {
  const int e = errno;
  say(std::string(what) + (r >= 0 ? " done" : " refused " + std::to_string(e)) + "\n");
  if (r > 2)
    ::close(static_cast<int>(r));
}

void limit(const char* what, int resource) {
  rlimit r{};
  ::getrlimit(resource, &r);
  say(std::string("limit ") + what + " " + std::to_string(r.rlim_cur) + " " +
      std::to_string(r.rlim_max) + "\n");
}

long fork_and_reap() {
  pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(0);
  if (pid > 0)
    ::waitpid(pid, nullptr, 0);
  return pid > 0 ? 0 : -1;
}

long other_convention(bool i386) {
#if defined(__x86_64__)
  long r;
  if (i386) {
    // getpid is 20 in the i386 table.
    asm volatile("int $0x80" : "=a"(r) : "a"(20L) : "memory");
  } else {
    asm volatile("syscall" : "=a"(r) : "a"(0x40000000L | SYS_getpid) : "rcx", "r11", "memory");
  }
  if (r < 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return 0;
#else
  (void)i386;
  errno = ENOSYS;
  return -1;
#endif
}

// What the parse itself does with memory: large blocks mapped, grown in
// place or moved, given back.
long memory() {
  std::string grown;
  for (int i = 0; i < 64; ++i)
    grown.append(1 << 20, 'm');
  void* p = std::malloc(64 << 20);
  if (!p)
    return -1;
  std::memset(p, 1, 64 << 20);
  p = std::realloc(p, 256 << 20);
  if (!p)
    return -1;
  std::free(p);
  return grown.size() == (64u << 20) ? 0 : -1;
}

// A page past its budget: blocks taken and touched until one is refused.
// The first exception unwinds through the runtime's once-only set-up.
long allocate_until_refused() {
  std::vector<std::unique_ptr<char[]>> held;
  try {
    for (;;) {
      held.emplace_back(new char[16 << 20]);
      std::memset(held.back().get(), 1, 16 << 20);
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  return -1;
}

// A wake of at most one waiter, or a wait while the word is 1 (it is 0: the
// wait would end at once with EAGAIN).
long futex(int op) {
  static int word = 0;
  return ::syscall(SYS_futex, &word, op, 1, nullptr, nullptr, 0);
}

long try_one(std::string_view what, const char* file, pid_t pid) {
  if (what == "open")
    return ::open(file, O_RDONLY | O_CLOEXEC);
  if (what == "reopen") {
    ::close(2);
    return ::open(file, O_RDONLY | O_CLOEXEC);
  }
  if (what == "inet-socket")
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (what == "local-socket")
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (what == "dup")
    return ::dup(0);
  if (what == "fork")
    return fork_and_reap();
  if (what == "exec") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    return ::execv("/bin/true", argv);
  }
  if (what == "raise") {
    rlimit more{64, 64};
    return ::setrlimit(RLIMIT_NOFILE, &more);
  }
  if (what == "kill")
    return ::kill(pid, SIGSTOP);
  if (what == "tgkill")
    return ::syscall(SYS_tgkill, pid, pid, SIGSTOP);
  if (what == "ptrace")
    return ::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr);
  if (what == "vm-read") {
    char buf[64];
    iovec local{buf, sizeof buf}, remote{reinterpret_cast<void*>(0x400000), sizeof buf};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  }
  if (what == "exec-map") {
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? -1 : 0;
  }
  if (what == "i386" || what == "x32")
    return other_convention(what == "i386");
  if (what == "memory")
    return memory();
  if (what == "allocate")
    return allocate_until_refused();
  if (what == "futex-wake")
    return futex(FUTEX_WAKE_PRIVATE);
  if (what == "futex-wait")
    return futex(FUTEX_WAIT_PRIVATE);
  if (what == "futex-shared")
    return futex(FUTEX_WAKE);
  if (what == "abort")
    std::abort();
  errno = EINVAL;
  return -1;
}

} // namespace

int main(int argc, char** argv) {
  unsigned long long bytes = 0, cpu_ns = 0, pid = 0;
  if (argc < 6 || !number(argv[2], bytes) || !number(argv[3], cpu_ns) || !number(argv[5], pid))
    return 3;
  const std::string_view mode = argv[1];
  if (mode != "full" && mode != "limits")
    return 3;
  const platform::Confinement c{static_cast<size_t>(bytes), static_cast<long long>(cpu_ns)};
  if (auto s = mode == "full" ? platform::confine_self(c) : platform::limit_self(c); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 4;
  }
  size_t input = 0;
  char buf[4096];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno != EINTR)
      return 5;
    input += n > 0 ? static_cast<size_t>(n) : 0;
  }
  say("input " + std::to_string(input) + "\n");
  for (int i = 6; i < argc; ++i)
    tried(argv[i], try_one(argv[i], argv[4], static_cast<pid_t>(pid)));
  if (mode == "limits") {
    limit("as", RLIMIT_AS);
    limit("cpu", RLIMIT_CPU);
  }
  return 0;
}
