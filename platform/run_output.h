// Short-lived helper programs whose output we read (the system ping).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct RunOutput {
  std::string out;
  std::string err;
  int status = -1; // exit code, or 128 + the signal number
};

// Runs program with args (argv[1..]) as an argument vector, never through a
// shell: a name without '/' is searched on $PATH. Standard input is empty,
// standard output and error are read whole. A child still running after
// limit is killed, and that is an error, as is a failed start.
brenvo::Result<RunOutput> run_and_read(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit);

} // namespace platform
