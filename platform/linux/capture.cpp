/*
 * Runs a program and gathers its standard output and standard error into separate strings under
 * one time limit. run_captured makes a pipe for each, spawn_piped starts the child on the write
 * ends, a poll loop drains the read ends until both reach end of file, and reap collects the exit
 * status. The parent has to drop its own write ends before reading, or end of file would never
 * come.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/capture.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Closes its descriptor on whichever return is taken; -1 means none is held.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

int spawn_piped(const std::string& program, const std::vector<std::string>& args, int out_w,
                int err_w, pid_t& pid) {
  std::vector<std::string> argv;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // These point into argv's strings, so argv must not change until the spawn is done.
  std::vector<char*> cargv;
  for (auto& s : argv)
    cargv.push_back(s.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions))
    return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made as 1 and 2 lose close-on-exec, so they survive the exec while the pipe's own
  // descriptors do not.
  if (!rc)
    rc = posix_spawn_file_actions_adddup2(&actions, out_w, 1);
  if (!rc)
    rc = posix_spawn_file_actions_adddup2(&actions, err_w, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (!rc)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // Blocked and ignored signals are inherited through exec, so the child is given an empty mask
  // and default actions.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!rc)
    rc = posix_spawnattr_setsigmask(&attr, &none);
  if (!rc)
    rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!rc)
    rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Collects the child; one that outlives the deadline (it closed its output
// but runs on) is killed first.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
      break;
    if (r < 0 && errno != EINTR)
      return -1;
    if (r == 0) {
      if (std::chrono::steady_clock::now() >= deadline)
        ::kill(pid, SIGKILL);
      ::usleep(2000);
    }
  }
  // A child ended by a signal gives 128 plus its number: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

brenvo::Result<Captured> run_captured(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec, so children that other threads start meanwhile do not
  // hold our write ends open and delay the end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return brenvo::err(sys_error_text(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return brenvo::err(sys_error_text(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  pid_t pid = -1;
  if (int rc = spawn_piped(program, args, out_w.fd, err_w.fd, pid))
    return brenvo::err(sys_error_text(rc));
  out_w.reset();
  err_w.reset();

  Captured c;
  const auto deadline = Clock::now() + limit;
  bool timed_out = false;
  // A descendant that inherited a write end keeps this loop waiting even after the child itself
  // has exited.
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll skips a negative descriptor, so a finished pipe can stay in its place.
    pollfd p[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    Fd* fds[2] = {&out_r, &err_r};
    std::string* sinks[2] = {&c.out, &c.err};
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come with data still in the pipe, so reading goes on until read returns 0.
      if (fds[i]->fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t got = ::read(fds[i]->fd, buf, sizeof buf);
      if (got > 0)
        sinks[i]->append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        fds[i]->reset();
    }
  }
  if (timed_out || out_r.fd >= 0 || err_r.fd >= 0)
    ::kill(pid, SIGKILL);
  c.status = reap(pid, deadline);
  // Output gathered so far is dropped here. A child that closed both outputs early and was killed
  // in reap is no time-out: it returns normally with status 137.
  if (timed_out)
    return brenvo::err("the program did not end within " + std::to_string(limit.count()) + " ms");
  return c;
}

} // namespace platform
