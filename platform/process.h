// Processes of our own: the running executable, detached starts, exit.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace platform {

// The running executable's full path (/proc/self/exe).
brenvo::Result<std::string> current_exe();

// Starts exe with args (argv[1..]) in a new session, stdio on /dev/null, not
// waited for. A file starting with "MZ" runs through wine when installed.
// The error is the system's message with its code.
brenvo::Status spawn_detached(const std::string& exe, const std::vector<std::string>& args);

// The system's message for errno e followed by " (os error e)".
std::string sys_error_text(int e);

// Flushes stdio and ends the process at once, without running static
// destructors while detached threads may still run.
[[noreturn]] void exit_process(int code);

} // namespace platform
