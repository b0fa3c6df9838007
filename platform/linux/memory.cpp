#include "platform/memory.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

#include "base/files.h"
#include "base/text.h"

namespace platform {

namespace {

// The number after "Name:" in a "Name: value ..." line of text, if any.
std::optional<uint64_t> field(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':')
      return brenvo::leading_u64(brenvo::trim(line.substr(name.size() + 1), " \t"));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> kib(std::string_view text, std::string_view name) {
  auto v = field(text, name);
  if (!v || *v > UINT64_MAX / 1024)
    return std::nullopt;
  return *v * 1024;
}

// Debian 12's <sys/pidfd.h> declares these without C linkage: the raw calls.
int open_pidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

std::optional<ProcFacts> facts_of(const std::string& proc_root, int pid) {
  std::string status;
  if (brenvo::read_whole_file(proc_root + "/" + std::to_string(pid) + "/status", status) != 0)
    return std::nullopt;
  auto ppid = field(status, "PPid");
  auto uid = field(status, "Uid"); // real, effective, saved, file system: the first
  if (!ppid || !uid || *ppid > INT_MAX || *uid > UINT32_MAX)
    return std::nullopt;
  return ProcFacts{pid, static_cast<int>(*ppid), static_cast<uint32_t>(*uid)};
}

// The mappings of /proc/PID/maps as ranges; the vsyscall page is no memory
// of the process's own.
std::vector<iovec> mappings(const std::string& maps) {
  std::vector<iovec> out;
  size_t at = 0;
  while (at < maps.size()) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos)
      end = maps.size();
    std::string_view line(maps.data() + at, end - at);
    at = end + 1;
    if (line.find("[vsyscall]") != std::string_view::npos)
      continue;
    size_t dash = line.find('-'), space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space < dash)
      continue;
    unsigned long lo = std::strtoul(std::string(line.substr(0, dash)).c_str(), nullptr, 16);
    unsigned long hi =
        std::strtoul(std::string(line.substr(dash + 1, space - dash - 1)).c_str(), nullptr, 16);
    if (hi > lo)
      out.push_back(iovec{reinterpret_cast<void*>(lo), hi - lo});
  }
  return out;
}

} // namespace

std::optional<MemoryBytes> parse_meminfo(std::string_view text) {
  auto total = kib(text, "MemTotal");
  auto available = kib(text, "MemAvailable");
  if (!total || !available)
    return std::nullopt;
  return MemoryBytes{*total, *available};
}

std::optional<MemoryBytes> memory_read(const std::string& path) {
  std::string text;
  if (brenvo::read_whole_file(path, text) == 0)
    if (auto m = parse_meminfo(text))
      return m;
  struct sysinfo si;
  if (::sysinfo(&si) != 0)
    return std::nullopt;
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  return MemoryBytes{uint64_t(si.totalram) * unit, (uint64_t(si.freeram) + si.bufferram) * unit};
}

std::vector<int> page_out_choice(const std::vector<ProcFacts>& procs, int self_pid,
                                 uint32_t self_ruid) {
  std::vector<int> out;
  if (self_ruid != 0) {
    for (const ProcFacts& p : procs)
      if (p.pid != self_pid && p.ruid == self_ruid)
        out.push_back(p.pid);
    return out;
  }
  std::map<int, int> parent;
  for (const ProcFacts& p : procs)
    parent[p.pid] = p.ppid;
  for (const ProcFacts& p : procs) {
    if (p.pid == self_pid)
      continue;
    // Up the parent chain; a chain that loops (pids reused while read) is no descent.
    std::set<int> seen;
    for (int at = p.ppid; at > 0 && seen.insert(at).second;) {
      if (at == self_pid) {
        out.push_back(p.pid);
        break;
      }
      auto it = parent.find(at);
      if (it == parent.end())
        break;
      at = it->second;
    }
  }
  return out;
}

std::vector<ProcFacts> proc_facts(const std::string& proc_root) {
  std::vector<ProcFacts> out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir)
    return out;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    auto pid = brenvo::leading_u64(name);
    if (!pid || *pid == 0 || *pid > INT_MAX)
      continue;
    if (auto f = facts_of(proc_root, static_cast<int>(*pid)))
      out.push_back(*f);
  }
  ::closedir(dir);
  return out;
}

int page_out(const ProcFacts& chosen) {
  const int pid = chosen.pid;
  int fd = open_pidfd(pid);
  if (fd < 0)
    return errno;
  // Checked after the pidfd is held: if the pid was reused in between, the
  // pidfd names the old process, which no longer answers a signal 0.
  auto facts = facts_of("/proc", pid);
  std::string maps;
  int e = 0;
  if (!facts || facts->ruid != chosen.ruid || facts->ppid != chosen.ppid)
    e = EPERM;
  else if (int r = brenvo::read_whole_file("/proc/" + std::to_string(pid) + "/maps", maps))
    e = r;
  else if (signal_pidfd(fd, 0) != 0)
    e = errno;
  if (e) {
    ::close(fd);
    return e;
  }
  std::vector<iovec> ranges = mappings(maps);
  size_t i = 0;
  while (i < ranges.size()) {
    size_t batch = std::min<size_t>(ranges.size() - i, IOV_MAX);
    ssize_t done = ::process_madvise(fd, ranges.data() + i, batch, MADV_PAGEOUT, 0);
    if (done < 0) {
      // A mapping that cannot be paged out (locked, device memory, gone
      // meanwhile) is skipped; anything else ends the work on this process.
      if (errno != EINVAL && errno != ENOMEM && errno != EFAULT) {
        e = errno;
        break;
      }
      ++i;
      continue;
    }
    size_t covered = 0;
    for (size_t bytes = static_cast<size_t>(done);
         covered < batch && bytes >= ranges[i + covered].iov_len; ++covered)
      bytes -= ranges[i + covered].iov_len;
    // A short answer stopped at a mapping it could not take: skip that one.
    i += covered < batch ? covered + 1 : covered;
  }
  ::close(fd);
  return e;
}

void trim_working_sets() {
  const std::vector<ProcFacts> procs = proc_facts();
  std::map<int, ProcFacts> by_pid;
  for (const ProcFacts& p : procs)
    by_pid[p.pid] = p;
  for (int pid : page_out_choice(procs, ::getpid(), ::getuid()))
    (void)page_out(by_pid[pid]);
  ::malloc_trim(0);
}

void map_large_blocks_apart() {
  // A fixed bound also fixes the trim bound at its default instead of twice
  // the mapping bound.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  // The same for the allocator of each child, which reads it at its start.
  set_for_children("MALLOC_MMAP_THRESHOLD_", std::to_string(kOwnMappingBytes).c_str());
}

void set_for_children(const char* name, const char* value) { (void)::setenv(name, value, 0); }

} // namespace platform
