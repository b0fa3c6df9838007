#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/internal.h"
#include "platform/process.h"

extern char** environ;

namespace platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The program's descriptor in the child, and the path that names exactly it.
constexpr int kProgramFd = 3;
constexpr const char* kProgramPath = "/proc/self/fd/3";

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

bool starts_with_mz(int fd) {
  char head[2];
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool starts_with_mz(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false; // the start reports the real error
  bool mz = starts_with_mz(fd);
  ::close(fd);
  return mz;
}

bool is_windows_program(const SpawnOptions& o) {
  if (o.program_fd >= 0)
    return starts_with_mz(o.program_fd);
  if (o.search_path && o.program.find('/') == std::string::npos) {
    auto found = find_on_path(o.program);
    return found && starts_with_mz(*found);
  }
  return starts_with_mz(o.program);
}

// The file to start and its argument vector.
struct Plan {
  std::string file;
  std::vector<std::string> argv;
};

brenvo::Result<Plan> make_plan(const SpawnOptions& o) {
  // Inside the child the descriptor's program is named by its /proc path,
  // which is also what wine is handed.
  const std::string in_child = o.program_fd >= 0 ? kProgramPath : o.program;
  Plan p;
  if (o.wine != Wine::never && is_windows_program(o)) {
    if (auto wine = find_on_path("wine")) {
      p.file = *wine;
      p.argv = {*wine, in_child};
    } else if (o.wine == Wine::required) {
      return brenvo::err("Не удалось запустить программу Windows: wine не установлен");
    }
  }
  if (p.argv.empty()) {
    p.file = in_child;
    p.argv = {o.argv0.value_or(o.program)};
  }
  p.argv.insert(p.argv.end(), o.args.begin(), o.args.end());
  return p;
}

std::vector<std::string> environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool changed = std::any_of(changes.begin(), changes.end(), [e](const EnvChange& c) {
      return std::strncmp(*e, c.name.c_str(), c.name.size()) == 0 && (*e)[c.name.size()] == '=';
    });
    if (!changed)
      env.emplace_back(*e);
  }
  for (auto c = changes.begin(); c != changes.end(); ++c) {
    bool overridden = std::any_of(c + 1, changes.end(),
                                  [c](const EnvChange& later) { return later.name == c->name; });
    if (c->value && !overridden)
      env.push_back(c->name + "=" + *c->value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int add_stdio(posix_spawn_file_actions_t& actions, Stdio stdio, int in_r, int out_w, int err_w) {
  int rc = 0;
  switch (stdio) {
  case Stdio::inherit:
    break;
  case Stdio::null:
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc)
      rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!rc)
      rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    break;
  case Stdio::read:
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc)
      rc = posix_spawn_file_actions_adddup2(&actions, out_w, 1);
    if (!rc)
      rc = posix_spawn_file_actions_adddup2(&actions, err_w, 2);
    break;
  }
  if (!rc && in_r >= 0)
    rc = posix_spawn_file_actions_adddup2(&actions, in_r, 0);
  return rc;
}

// Returns 0 or an errno value.
int start(const SpawnOptions& o, Plan& plan, int in_r, int out_w, int err_w, pid_t& pid) {
  std::vector<std::string> env = o.env.empty() ? std::vector<std::string>() : environment(o.env);
  auto cargv = c_strings(plan.argv);
  auto cenv = c_strings(env);
  char** envp = o.env.empty() ? environ : cenv.data();

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions))
    return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = 0;
  if (!o.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
  if (!rc)
    rc = add_stdio(actions, o.stdio, in_r, out_w, err_w);
  if (!rc && o.output_fd >= 0) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc)
      rc = posix_spawn_file_actions_adddup2(&actions, o.output_fd, 1);
    if (!rc)
      rc = posix_spawn_file_actions_adddup2(&actions, o.output_fd, 2);
  }
  // dup2 onto itself clears close-on-exec, which a "#!" program needs: its
  // interpreter opens the script by the /proc path.
  if (!rc && o.program_fd >= 0)
    rc = posix_spawn_file_actions_adddup2(&actions, o.program_fd, kProgramFd);
  // Libraries of the desktop stack do not all open with O_CLOEXEC; a started
  // game must not keep our lock file or sockets alive.
  if (!rc)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, o.program_fd >= 0 ? kProgramFd + 1 : 3);

  // The child starts with a clean signal state whatever our threads block
  // or ignore (an ignored SIGPIPE would otherwise be inherited).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!rc)
    rc = posix_spawnattr_setsigmask(&attr, &none);
  if (!rc)
    rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (o.group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (!rc)
      rc = posix_spawnattr_setpgroup(&attr, 0);
  } else if (o.group == Group::session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  if (!rc)
    rc = posix_spawnattr_setflags(&attr, flags);
  if (!rc)
    rc = o.search_path ? posix_spawnp(&pid, plan.file.c_str(), &actions, &attr, cargv.data(), envp)
                       : posix_spawn(&pid, plan.file.c_str(), &actions, &attr, cargv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Writes all of bytes to a non-blocking pipe, waiting for room until the
// deadline. A reader that went away is an EPIPE here, not a SIGPIPE for us.
int feed(int fd, const std::string& bytes, std::optional<Clock::time_point> deadline) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  int error = 0;
  size_t done = 0;
  while (done < bytes.size() && !error) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN) {
      error = errno;
      break;
    }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, wait_ms);
  }
  if (error == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return error;
}

void reap_in_background(pid_t pid) {
  // posix_spawn cannot double-fork, so a thread of ours waits for the child.
  // When this process ends first the child is simply reparented.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the child stays a zombie until we exit, which is harmless.
  }
}

// Reads both pipes until they close or the deadline passes (true then).
bool read_output(Fd& out_r, Fd& err_r, std::optional<Clock::time_point> deadline, size_t keep,
                 Spawned& s) {
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0)
        return true;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    }
    pollfd p[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int n = ::poll(p, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    Fd* fds[2] = {&out_r, &err_r};
    std::string* sinks[2] = {&s.run.out, &s.run.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i]->fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t got = ::read(fds[i]->fd, buf, sizeof buf);
      if (got > 0) {
        size_t room = keep - std::min(keep, sinks[i]->size());
        size_t take = std::min(room, static_cast<size_t>(got));
        sinks[i]->append(buf, take);
        s.truncated = s.truncated || take < static_cast<size_t>(got);
      } else if (got == 0 || errno != EINTR) {
        fds[i]->reset();
      }
    }
  }
  return false;
}

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Collects the child; past the deadline it is killed first (killed tells).
// -1 when it cannot be collected.
int collect(pid_t pid, std::optional<Clock::time_point> deadline, bool& killed) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (r == pid)
      return decode(status);
    if (r < 0 && errno != EINTR)
      return -1;
    if (r == 0 && deadline) {
      if (Clock::now() >= *deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      ::usleep(2000);
    }
  }
}

} // namespace

std::optional<std::string> find_on_path(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos)
      end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty())
      continue; // an empty entry would mean the working folder
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

SpawnOptions detached(std::string program, std::vector<std::string> args) {
  SpawnOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  o.stdio = Stdio::null;
  o.group = Group::session;
  o.ending = Ending::reaped;
  return o;
}

brenvo::Result<Spawned> spawn(const SpawnOptions& o, int* refused) {
  if (refused)
    *refused = 0;
  auto fail = [refused](int e) {
    if (refused)
      *refused = e;
    return brenvo::err(sys_error_text(e));
  };
  const bool reading = o.stdio == Stdio::read;
  if (reading && o.ending != Ending::run_to_end)
    return fail(EINVAL);
  auto plan = make_plan(o);
  if (!plan)
    return brenvo::err(plan.error());

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (o.input && reading) {
    // A file of its own rather than a pipe: the child reads it at its pace
    // while we read its output, and neither side can wait on the other.
    in_r.fd = ::memfd_create("input", MFD_CLOEXEC);
    if (in_r.fd < 0)
      return fail(errno);
    for (size_t done = 0; done < o.input->size();) {
      ssize_t n = ::write(in_r.fd, o.input->data() + done, o.input->size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return fail(n < 0 ? errno : EIO);
      done += static_cast<size_t>(n);
    }
    if (::lseek(in_r.fd, 0, SEEK_SET) != 0)
      return fail(errno);
  } else if (o.input) {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
      return fail(errno);
    in_r.fd = in_pipe[0];
    in_w.fd = in_pipe[1];
    fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  }
  if (reading) {
    // Close-on-exec, so children that other threads start meanwhile do not
    // hold our write ends open and delay the end of file.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
      return fail(errno);
    out_r.fd = out_pipe[0];
    out_w.fd = out_pipe[1];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
      return fail(errno);
    err_r.fd = err_pipe[0];
    err_w.fd = err_pipe[1];
  }
  pid_t pid = -1;
  if (int rc = start(o, *plan, in_r.fd, out_w.fd, err_w.fd, pid))
    return fail(rc);
  in_r.reset();
  out_w.reset();
  err_w.reset();
  std::optional<Clock::time_point> deadline;
  if (o.limit)
    deadline = Clock::now() + *o.limit;
  if (in_w.fd >= 0) {
    // A child that stops reading early (it exits, or closes its input) is its
    // own affair, as with a shell pipe; only a stuck reader is our failure.
    int e = feed(in_w.fd, *o.input, deadline);
    in_w.reset();
    if (e == ETIMEDOUT) {
      ::kill(pid, SIGKILL);
      reap_in_background(pid);
      return brenvo::err("the program did not take its input within " +
                         std::to_string(o.limit->count()) + " ms");
    }
  }

  Spawned s;
  if (o.ending == Ending::returned) {
    s.pid = pid;
    return s;
  }
  if (o.ending == Ending::reaped) {
    reap_in_background(pid);
    return s;
  }
  bool timed_out = reading && read_output(out_r, err_r, deadline, o.output_limit, s);
  // Output still open here means the read gave up: the child must not outlive it.
  if (timed_out || out_r.fd >= 0 || err_r.fd >= 0)
    ::kill(pid, SIGKILL);
  bool killed = false;
  s.run.status = collect(pid, deadline, killed);
  if (timed_out || (!reading && killed))
    return brenvo::err("the program did not end within " + std::to_string(o.limit->count()) +
                       " ms");
  return s;
}

brenvo::Result<int> wait_exit(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0)
    return brenvo::err(sys_error_text(errno));
  if (WIFEXITED(status) || WIFSIGNALED(status))
    return decode(status);
  return brenvo::err(sys_error_text(ECHILD));
}

} // namespace platform::detail
