// Confinement by the operating system's limits and a system-call filter.
// Built into the parse helper apart from the rest of the layer, with nothing
// but the base's files and libseccomp.
#include "platform/confine.h"

#include <grp.h>
#include <linux/futex.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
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

// Frees the filter's context however confine_self leaves.
struct FilterContext {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  ~FilterContext() {
    if (ctx)
      seccomp_release(ctx);
  }
};

// What a confined process may still call: read its input, write its output
// and errors, manage its memory (never executable), and end, by exit or by
// its own abort; and wake waiters on a futex of its own, which the C++
// runtime does the first time it unwinds (a std::bad_alloc when memory is
// refused), so that running out of memory ends in an abort, not SIGSYS.
// Anything else ends the whole process with SIGSYS, before the call does
// anything. libseccomp's default refuses every other architecture's calling
// convention (i386, x32) in the same way.
int allow_only_the_parse(scmp_filter_ctx ctx) {
  const scmp_datum_t self = static_cast<scmp_datum_t>(::getpid());
  struct Rule {
    int call;
    unsigned n = 0; // conditions, all of which must hold
    scmp_arg_cmp args[3] = {};
  };
  const Rule rules[] = {
      {SCMP_SYS(read), 1, {SCMP_A0(SCMP_CMP_EQ, 0)}},
      {SCMP_SYS(write), 1, {SCMP_A0(SCMP_CMP_EQ, 1)}},
      {SCMP_SYS(write), 1, {SCMP_A0(SCMP_CMP_EQ, 2)}},
      {SCMP_SYS(brk)},
      {SCMP_SYS(mmap), 1, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)}},
      {SCMP_SYS(munmap)},
      {SCMP_SYS(mremap)},
      {SCMP_SYS(madvise)},
      {SCMP_SYS(rt_sigreturn)},
      {SCMP_SYS(exit)},
      {SCMP_SYS(exit_group)},
      // abort(), which ends the parse at a failed assertion of the parser:
      // it blocks signals, then sends SIGABRT to its own thread.
      {SCMP_SYS(rt_sigprocmask)},
      {SCMP_SYS(getpid)},
      {SCMP_SYS(gettid)},
      {SCMP_SYS(tgkill),
       3,
       {SCMP_A0(SCMP_CMP_EQ, self), SCMP_A1(SCMP_CMP_EQ, self), SCMP_A2(SCMP_CMP_EQ, SIGABRT)}},
      // The once-only initialisation of the unwinder's tables wakes any
      // waiter, whether there is one or not. A private wake reaches no
      // other process; waiting stays forbidden, as one thread has no one
      // to wait for.
      {SCMP_SYS(futex), 1, {SCMP_A1(SCMP_CMP_EQ, FUTEX_WAKE | FUTEX_PRIVATE_FLAG)}},
  };
  for (const Rule& r : rules)
    if (int e = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, r.call, r.n, r.args))
      return -e;
  return 0;
}

} // namespace

brenvo::Status confine_self(const Confinement& c) {
  // Built while the process may still take what that needs, loaded last:
  // from then on nothing but the parse's own calls.
  FilterContext filter;
  if (!filter.ctx)
    return brenvo::err(brenvo::sys_error_text(ENOMEM));
  if (int e = allow_only_the_parse(filter.ctx))
    return brenvo::err(brenvo::sys_error_text(e));
  if (brenvo::Status s = limit_self(c); !s)
    return s;
  if (int e = seccomp_load(filter.ctx))
    return brenvo::err(brenvo::sys_error_text(-e));
  return {};
}

brenvo::Status limit_self(const Confinement& c) {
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
