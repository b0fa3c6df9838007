// Process snapshots from /proc, ending a process through a pidfd, and the
// hidden client start.
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::string read_small(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 65536)
      break;
  }
  close(fd);
  return out;
}

std::string read_link_at(int dirfd, const char* name) {
  char buf[4096];
  ssize_t n = readlinkat(dirfd, name, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
    return {};
  return std::string(buf, static_cast<size_t>(n));
}

// The state letter after the last ')' of /proc/PID/stat (the name itself may hold ')').
char stat_state(const std::string& stat) {
  size_t p = stat.rfind(')');
  if (p == std::string::npos || p + 2 >= stat.size())
    return '?';
  return stat[p + 2];
}

std::string exe_of(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
    return {};
  return std::string(buf, static_cast<size_t>(n));
}

int pidfd_open_(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

class ProcProcesses : public Processes {
public:
  std::optional<std::vector<ProcessInfo>> snapshot() override { return proc_snapshot(); }

  bool terminate(int pid, const std::string& exe) override {
    // The pidfd pins the process: once it is open, the pid cannot name
    // another program, so the check of its executable holds for the kill.
    int fd = pidfd_open_(pid);
    if (fd < 0)
      return false;
    bool ok = !exe.empty() && exe_of(pid) == exe && pidfd_kill(fd, SIGKILL) == 0;
    close(fd);
    return ok;
  }

  brenvo::Status start_hidden(const std::string& exe, const std::string& cwd) override {
    detail::SpawnOptions o;
    o.program = exe;
    o.cwd = cwd;
    o.env = {{"BRENVO_STARTUP_SHOW", "0"}, {"BRENVO_SYSTEM_ROOT", system_root()}};
    o.wine = detail::Wine::when_installed;
    o.group = detail::Group::own;
    // The launch forgets the client; its exit is still collected so it never
    // lingers as a zombie.
    o.ending = detail::Ending::reaped;
    auto started = detail::spawn(o);
    if (!started)
      return brenvo::err(started.error());
    return {};
  }
};

std::mutex g_mu;
std::shared_ptr<Processes>& slot() {
  static auto* s = new std::shared_ptr<Processes>;
  return *s;
}

} // namespace

std::string base_name(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::optional<std::vector<ProcessInfo>> proc_snapshot(const std::string& proc_root) {
  DIR* d = opendir(proc_root.c_str());
  if (!d)
    return std::nullopt;
  std::vector<ProcessInfo> out;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end)
      continue;
    int pfd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0)
      continue; // ended meanwhile
    std::string stat = read_small(pfd, "stat");
    if (stat.empty() || stat_state(stat) == 'Z' || stat_state(stat) == 'X') {
      close(pfd);
      continue;
    }
    ProcessInfo info;
    info.pid = static_cast<int>(pid);
    info.exe = read_link_at(pfd, "exe");
    // argv[0], not comm: comm is cut at 15 bytes ("ragemp_update.exe" would not match).
    std::string cmdline = read_small(pfd, "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    close(pfd);
    info.name = base_name(argv0.empty() ? info.exe : argv0);
    if (info.name.empty())
      continue; // kernel threads have neither
    out.push_back(std::move(info));
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

Processes& processes() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!slot())
    slot() = std::make_shared<ProcProcesses>();
  return *slot();
}

void set_processes_override(std::shared_ptr<Processes> p) {
  std::lock_guard<std::mutex> lock(g_mu);
  slot() = std::move(p);
}

} // namespace platform
