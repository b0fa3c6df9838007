#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/linux/internal.h"
#include "platform/paths.h"

extern char** environ;

namespace platform {

namespace {

bool starts_with_mz(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false; // posix_spawn reports the real error
  char head[2];
  ssize_t n;
  do {
    n = read(fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

} // namespace

namespace detail {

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
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

int spawn_reaped(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv)
    cargv.push_back(const_cast<char*>(a.c_str()));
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
  if (!rc)
    rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!rc)
    rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Libraries of the desktop stack do not all open with O_CLOEXEC; a started
  // game must not keep our lock file or sockets alive.
  if (!rc)
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The child starts with a clean signal state whatever our threads block
  // or ignore (an ignored SIGPIPE would otherwise be inherited).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!rc)
    rc = posix_spawnattr_setsigmask(&attr, &none);
  if (!rc)
    rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (!rc) {
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc)
    return rc;

  // posix_spawn cannot double-fork, so a thread of ours waits for the child.
  // When this process ends first the child is simply reparented.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the child stays a zombie until we exit, which is harmless.
  }
  return 0;
}

} // namespace detail

brenvo::Result<std::string> current_exe() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      return brenvo::err(sys_error_text(errno));
    if (static_cast<size_t>(n) < buf.size())
      return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

brenvo::Status spawn_detached(const std::string& exe, const std::vector<std::string>& args) {
  // The core may hand over a Windows-form path; a host path passes unchanged.
  std::string file = host_path(exe);
  std::string program = file;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  if (starts_with_mz(file)) {
    auto wine = detail::find_on_path("wine");
    if (!wine)
      return brenvo::err("Не удалось запустить программу Windows: wine не установлен");
    program = *wine;
    argv.push_back(*wine);
  }
  argv.push_back(file);
  argv.insert(argv.end(), args.begin(), args.end());
  if (int rc = detail::spawn_reaped(program, argv))
    return brenvo::err(sys_error_text(rc));
  return {};
}

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

} // namespace platform
