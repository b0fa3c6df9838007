// Confinement by the operating system's limits. Built into the parse helper
// apart from the rest of the layer, with nothing but the base's files.
#include "platform/confine.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/files.h"

namespace platform {

namespace {

// The process's mapped bytes now, from /proc (before descriptors are gone).
size_t mapped_now() {
  size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%zu", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Lowers a limit to at most value; a limit already below stays. The hard
// limit is value itself, so the process can never take more than that, and
// a soft limit the parent set lower (a test's cap) still binds.
int lower(int resource, rlim_t value) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0)
    return errno;
  const rlim_t hard = std::min(value, now.rlim_max); // RLIM_INFINITY is the largest
  rlimit next{std::min(now.rlim_cur, hard), hard};
  if (resource == RLIMIT_CPU && hard != RLIM_INFINITY && hard > 1 && next.rlim_cur == hard)
    next.rlim_cur = hard - 1; // SIGXCPU first, SIGKILL a second later
  return ::setrlimit(resource, &next) == 0 ? 0 : errno;
}

} // namespace

brenvo::Status confine_self(const Confinement& c) {
  const size_t base = mapped_now();
  if (base == 0)
    return brenvo::err(brenvo::sys_error_text(ENOENT));
  if (::close_range(3, ~0u, 0) != 0)
    return brenvo::err(brenvo::sys_error_text(errno));
  constexpr rlim_t kMax = std::numeric_limits<rlim_t>::max() - 1;
  const rlim_t as = c.address_space > kMax - base ? kMax : base + c.address_space;
  const long long cpu_s = (c.cpu_ns + 999'999'999) / 1'000'000'000;
  // The exact processor budget is the profiling timer's (SIGPROF ends the
  // process); the hard limit a second or two past it only backs it up.
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(c.cpu_ns / 1'000'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(c.cpu_ns % 1'000'000'000 / 1000);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0)
    timer.it_value.tv_usec = 1;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return brenvo::err(brenvo::sys_error_text(errno));
  // Root is exempt from the process limit and may raise any limit again: a
  // helper started by root gives that up and runs as nobody.
  if (::geteuid() == 0 || ::getuid() == 0) {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNoGroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      return brenvo::err(brenvo::sys_error_text(errno));
  }
  // No new descriptor at all, not even in a place freed by closing one of
  // the three: the limit bounds every number handed out, not those held.
  for (auto [resource, value] : {std::pair<int, rlim_t>{RLIMIT_CORE, 0},
                                 {RLIMIT_NPROC, 0},
                                 {RLIMIT_NOFILE, 0},
                                 {RLIMIT_AS, as},
                                 {RLIMIT_CPU, static_cast<rlim_t>(cpu_s + 2)}})
    if (int e = lower(resource, value))
      return brenvo::err(brenvo::sys_error_text(e));
  if (::setitimer(ITIMER_PROF, &timer, nullptr) != 0)
    return brenvo::err(brenvo::sys_error_text(errno));
  return {};
}

} // namespace platform
