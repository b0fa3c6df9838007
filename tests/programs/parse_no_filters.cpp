// The parse helper beside it, run where the system refuses every new
// system-call filter, as some sandboxes do: its arguments, input and output
// pass through unchanged.
//   fake-parse_no_filters ARGS... < page
#include <errno.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

int main(int, char** argv) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0) != 0 ||
      seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1,
                       SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP)) != 0 ||
      seccomp_load(ctx) != 0)
    return 125;
  seccomp_release(ctx);
  std::string real = argv[0];
  real = real.substr(0, real.rfind('/') + 1) + "brenvo-parse";
  argv[0] = real.data();
  ::execv(real.c_str(), argv);
  return 127;
}
