/*
 * Starts a server in its own session and gives the caller its pid, by which the other calls poll,
 * kill and reap it.
 */
#include "platform/server_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/spawn.h"

namespace platform {

brenvo::Result<int> start_server(const ServerStart& s) {
  detail::SpawnOptions o;
  o.program = s.program;
  o.args = s.args;
  o.cwd = s.cwd;
  o.wine = detail::Wine::when_installed;
  o.group = detail::Group::session;
  // No background thread reaps the child, so the pid stays ours until server_exited or server_wait
  // collects it.
  o.ending = detail::Ending::returned;
  int log = ::open(s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log >= 0)
    o.output_fd = log;
  else
    o.stdio = detail::Stdio::null;
  auto started = detail::spawn(o);
  if (log >= 0)
    ::close(log);
  if (!started)
    return brenvo::err(started.error());
  return started->pid;
}

// The call that first sees the exit also reaps the child; later ones get ECHILD and still answer
// true.
bool server_exited(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD: not ours to wait for (any more).
  return r == pid || (r < 0 && errno == ECHILD);
}

// Only signals; the child still has to be reaped.
int server_kill(int pid) { return ::kill(pid, SIGKILL) == 0 ? 0 : errno; }

void server_wait(int pid) { (void)detail::wait_exit(pid); }

} // namespace platform
