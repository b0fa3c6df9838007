// Children the caller waits for (the client's setup program and the like).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/internal.h"
#include "platform/paths.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// The program's descriptor in the child, and the path that names exactly it.
constexpr int kProgramFd = 3;
constexpr const char* kProgramPath = "/proc/self/fd/3";

bool fd_starts_with_mz(int fd) {
  char head[2];
  ssize_t n;
  do {
    n = pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool file_starts_with_mz(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false; // the start reports the real error
  bool mz = fd_starts_with_mz(fd);
  close(fd);
  return mz;
}

// Our environment with BRENVO_SYSTEM_ROOT naming the drives we use.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  const std::string key = "BRENVO_SYSTEM_ROOT=";
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, key.c_str(), key.size()) != 0)
      env.emplace_back(*e);
  env.push_back(key + system_root());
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

// program_fd >= 0: that descriptor becomes the child's fd 3 (the program path
// then is /proc/self/fd/3). Returns 0 or an errno value.
int spawn_waited(const std::string& program, std::vector<std::string> argv, int program_fd,
                 pid_t& pid) {
  std::vector<std::string> env = child_environment();
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions))
    return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = 0;
  // dup2 onto itself clears close-on-exec, which a "#!" program needs: its
  // interpreter opens the script by the /proc path.
  if (program_fd >= 0)
    rc = posix_spawn_file_actions_adddup2(&actions, program_fd, kProgramFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (!rc)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, program_fd >= 0 ? kProgramFd + 1 : 3);
#endif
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
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

} // namespace

brenvo::Result<Child> start_child(const std::string& exe, const std::vector<std::string>& args) {
  std::string file = host_path(exe);
  std::string program = file;
  std::vector<std::string> argv;
  if (file_starts_with_mz(file)) {
    if (auto wine = detail::find_on_path("wine")) {
      program = *wine;
      argv.push_back(*wine);
    }
  }
  argv.push_back(file);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = -1;
  if (int rc = spawn_waited(program, std::move(argv), -1, pid))
    return brenvo::err(sys_error_text(rc));
  return Child{pid};
}

brenvo::Result<Child> start_child_fd(int fd, const std::string& name,
                                     const std::vector<std::string>& args) {
  std::string program = kProgramPath;
  std::vector<std::string> argv;
  if (fd_starts_with_mz(fd)) {
    // Wine opens the program by the /proc path inside the child, which is
    // the descriptor we hand over.
    if (auto wine = detail::find_on_path("wine")) {
      program = *wine;
      argv.push_back(*wine);
      argv.push_back(kProgramPath);
    }
  }
  if (argv.empty())
    argv.push_back(name);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = -1;
  if (int rc = spawn_waited(program, std::move(argv), fd, pid))
    return brenvo::err(sys_error_text(rc));
  return Child{pid};
}

brenvo::Result<int> wait_child(const Child& child) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0)
    return brenvo::err(sys_error_text(errno));
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return brenvo::err(sys_error_text(ECHILD));
}

} // namespace platform
