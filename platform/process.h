// Processes of our own: the running executable, detached starts, exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace platform {

// The running executable's full path (/proc/self/exe).
brenvo::Result<std::string> current_exe();
// GetCurrentProcessId.
int current_pid();
// The user the process runs as (its effective user id).
uint32_t current_user();

// Calls `on_end` with the signal once, on a thread of its own, when the
// process is asked to end (SIGTERM, SIGINT, SIGHUP), instead of dying where
// it stands; ending is then up to `on_end`. Later calls replace it.
void watch_termination(std::function<void(int signal)> on_end);

// Starts exe with args (argv[1..]) in a new session, stdio on /dev/null, not
// waited for. A file starting with "MZ" runs through wine when installed.
// The error is the system's message with its code.
brenvo::Status spawn_detached(const std::string& exe, const std::vector<std::string>& args);

// The system's message for errno e followed by " (os error e)".
using brenvo::sys_error_text;

// Flushes stdio and ends the process at once, without running static
// destructors while detached threads may still run.
[[noreturn]] void exit_process(int code);

// ---- Children that are waited for ------------------------------------------
// Unlike spawn_detached, such a child keeps our session, working folder,
// environment and standard handles, and its exit is collected by wait_child.
// It sees the drives we see: BRENVO_SYSTEM_ROOT is set to our system root.
// A file starting with "MZ" runs through wine when wine is installed;
// otherwise it is started as it is and fails with the system's message.

struct Child {
  int pid = -1;
};

// Starts exe (a path text, mapped through host_path) with args (argv[1..]).
brenvo::Result<Child> start_child(const std::string& exe, const std::vector<std::string>& args);

// Starts the program file open at fd (readable): the file that descriptor
// holds, whatever its path names by now, so a file checked through fd is the
// file that runs. name is the child's argv[0]. The descriptor stays ours.
brenvo::Result<Child> start_child_fd(int fd, const std::string& name,
                                     const std::vector<std::string>& args);

// Blocks until the child ends (run it on the blocking pool): its exit code,
// or 128 + the signal number when a signal ended it.
brenvo::Result<int> wait_child(const Child& child);

} // namespace platform
