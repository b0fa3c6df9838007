// Physical memory status and the paging out of working sets, in place of
// GlobalMemoryStatusEx and EmptyWorkingSet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MemoryBytes {
  uint64_t total = 0;
  uint64_t available = 0;
};

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes; none when
// either is missing or unreadable.
std::optional<MemoryBytes> parse_meminfo(std::string_view text);
// The file at path, else sysinfo(2) (which knows no "available": its free
// and buffer memory stand in); none when both fail.
std::optional<MemoryBytes> memory_read(const std::string& path = "/proc/meminfo");

// What decides whether a process's pages may be pushed out.
struct ProcFacts {
  int pid = 0;
  int ppid = 0;
  uint32_t ruid = 0; // real user id
};

// The pids of procs that a cleaning run by self (pid, real uid) may page
// out: processes of the same real user, but when that user is root only
// self's descendants, so a root launcher never reaches the whole machine.
// self itself is left out.
std::vector<int> page_out_choice(const std::vector<ProcFacts>& procs, int self_pid,
                                 uint32_t self_ruid);

// The live processes of /proc as facts; those that vanish while read are left out.
std::vector<ProcFacts> proc_facts(const std::string& proc_root = "/proc");

// process_madvise(MADV_PAGEOUT) over the mappings of the process, through a
// pidfd taken before its parent and real user are checked against chosen,
// so a pid reused since the choice is never touched. 0, or the errno of the
// step that ended it (EPERM without CAP_SYS_NICE or for a changed process).
int page_out(const ProcFacts& chosen);

// Pages out every process page_out_choice allows, and hands our own free
// heap back to the system. Failures are skipped.
void trim_working_sets();

// Blocks of kOwnMappingBytes and more get a mapping of their own, unmapped
// when freed, here and in the processes started from here on (the web
// views' processes above all) unless their environment says otherwise. Left
// to itself the allocator raises that bound to the largest block freed, so a
// full view's buffers of tens of megabytes then stay in the heaps of the
// threads that made them. Called once at start, before any thread.
inline constexpr size_t kOwnMappingBytes = size_t{1} << 20;
void map_large_blocks_apart();

// NAME=VALUE in the environment of every process started from here on,
// unless it has NAME already. Before any thread: the environment is shared.
void set_for_children(const char* name, const char* value);

} // namespace platform
