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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

namespace {

// argv[0] of a cmdline file: reading ends at its NUL, since the arguments
// after it are never used; an argv[0] without one is cut past 64 KiB.
std::string read_argv0(int dirfd, const char* name) {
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
    auto* nul = static_cast<const char*>(std::memchr(buf, 0, static_cast<size_t>(n)));
    out.append(buf, nul ? static_cast<size_t>(nul - buf) : static_cast<size_t>(n));
    if (nul || out.size() > 65536)
      break;
  }
  close(fd);
  return out;
}

// The link's target; empty with *error set when it cannot be read.
std::string read_link_at(int dirfd, const char* name, int* error = nullptr) {
  char buf[4096];
  ssize_t n = readlinkat(dirfd, name, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
    if (error)
      *error = n < 0 ? errno : ENAMETOOLONG;
    return {};
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::string exe_of(int pid) {
  return read_link_at(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/exe").c_str());
}

int pidfd_open_(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

#ifdef BRENVO_TESTING
// Whether the environment file of a process holds this entry ("NAME=value").
bool environ_holds(int pid, const std::string& entry) {
  int fd = open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || all.size() > (1u << 20))
      break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const std::string wanted = entry + '\0';
  return all.rfind(wanted, 0) == 0 || all.find('\0' + wanted) != std::string::npos;
}

// The parent of a process, 0 when it cannot be read.
int parent_of(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f)
    return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The name in parentheses may hold anything: the fields follow the last ')'.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0;
  return close && std::sscanf(close + 1, " %*c %d", &ppid) == 1 ? ppid : 0;
}

// A test build sees only the processes of its own test's world, so that a
// game or client another program runs on the machine under the same name is
// not taken for its own: what this process started (a test's stand-ins and
// what they start), what was started with its system root in the
// environment (the launcher passes it on to what it starts, and a launcher
// of an earlier run in the same world left it to its client), and what runs
// a program under that root (the client's copies and their game).
std::vector<ProcessInfo> of_this_world(std::vector<ProcessInfo> list) {
  const std::string root = system_root();
  const std::string entry = "BRENVO_SYSTEM_ROOT=" + root;
  std::map<int, int> parent;
  for (const ProcessInfo& p : list)
    parent[p.pid] = parent_of(p.pid);
  const int self = getpid();
  auto started_here = [&](int pid) {
    for (int i = 0; i < 64 && pid > 1; ++i) {
      auto up = parent.find(pid);
      pid = up == parent.end() ? 0 : up->second;
      if (pid == self)
        return true;
    }
    return false;
  };
  std::erase_if(list, [&](const ProcessInfo& p) {
    return p.pid != self && !started_here(p.pid) && p.exe.rfind(root + "/", 0) != 0 &&
           !environ_holds(p.pid, entry);
  });
  return list;
}
#endif

class ProcProcesses : public Processes {
public:
  std::optional<std::vector<ProcessInfo>> snapshot() override {
#ifdef BRENVO_TESTING
    if (auto list = proc_snapshot())
      return of_this_world(std::move(*list));
    return std::nullopt;
#else
    return proc_snapshot();
#endif
  }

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

// One process of a /proc-shaped folder (dirfd), by its entry name.
std::optional<ProcessInfo> read_process(int dirfd, const char* pid) {
  char rel[32];
  ProcessInfo info;
  info.pid = std::atoi(pid);
  int error = 0;
  std::snprintf(rel, sizeof rel, "%s/exe", pid);
  info.exe = read_link_at(dirfd, rel, &error);
  if (info.exe.empty() && error == ENOENT)
    return std::nullopt;
  // argv[0], not comm: comm is cut at 15 bytes ("ragemp_update.exe" would not
  // match), and under Wine the executable is the loader while argv[0] is the
  // Windows path ("C:\...\GTA5.exe").
  std::snprintf(rel, sizeof rel, "%s/cmdline", pid);
  std::string argv0 = read_argv0(dirfd, rel);
  info.name = base_name(argv0.empty() ? info.exe : argv0);
  if (info.name.empty())
    return std::nullopt; // another user's process with an empty command line
  return info;
}

} // namespace

std::string process_name(int pid, const std::string& proc_root) {
  if (pid <= 0)
    return {};
  int fd = open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return {};
  auto info = read_process(fd, std::to_string(pid).c_str());
  close(fd);
  return info ? info->name : std::string();
}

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
    if (pid <= 0 || !end || *end || std::strlen(e->d_name) > 20)
      continue;
    // No stat read: a zombie (like a kernel thread, or a process that ended
    // meanwhile) has no memory left, so neither an executable nor a command
    // line, and the executable's ENOENT says so. Paths relative to the list
    // spare opening each process's folder.
    if (auto info = read_process(dirfd(d), e->d_name))
      out.push_back(std::move(*info));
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
