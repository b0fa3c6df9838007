// A long-lived server program of ours: started in a session of its own so it
// outlives the launcher and no terminal signal reaches it, its output and
// errors in one log file. Its exit is ours to collect: until then its pid
// cannot name another process, so a signal to it never hits a stranger.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct ServerStart {
  std::string program; // a host path; a file starting with "MZ" runs through wine when installed
  std::vector<std::string> args;
  std::string cwd;
  // Created or emptied; when it cannot be, output and errors are discarded.
  std::string log;
};

// The child's pid, or the system's message.
brenvo::Result<int> start_server(const ServerStart& s);

// Whether the child has ended; its exit is collected then. Never blocks.
bool server_exited(int pid);
// SIGKILL to the child whose exit has not been collected yet; 0 or the errno.
int server_kill(int pid);
// Blocks until the child ends and collects its exit.
void server_wait(int pid);

} // namespace platform
