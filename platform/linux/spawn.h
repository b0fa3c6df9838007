// The one way the Linux layer starts a program. Every start (detached,
// waited for, hidden, read, the opener) is a set of these options, and
// the "MZ runs through wine" rule lives here only.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/run_output.h"

namespace platform::detail {

// What a file that starts with "MZ" (a Windows program) is run through.
enum class Wine {
  never,          // started as it is
  when_installed, // wine when it is on $PATH, else as it is (and the system refuses it)
  required,       // wine, or a clear failure when it is not installed
};

enum class Stdio {
  inherit, // ours
  null,    // /dev/null for input, output and errors
  read,    // input empty, output and errors read whole; Ending::run_to_end only
};

enum class Group {
  ours,
  own,     // a process group of its own, so a kill of the group ends its children too
  session, // a new session: no terminal of ours, a group of its own
};

enum class Ending {
  returned,   // the pid goes back; the caller collects the exit (wait_exit)
  reaped,     // nothing is kept; a thread of ours collects the exit
  run_to_end, // waited for here: the exit status and what was read
};

// One variable changed on top of our environment: set to value, or left out.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct SpawnOptions {
  // A path (a relative one from cwd), or with search_path a name without '/'
  // looked up on $PATH.
  std::string program;
  bool search_path = false;
  // >= 0: the program is the file open at this readable descriptor, whatever
  // its name holds by now; program is then only the default argv[0]. The
  // descriptor stays the caller's.
  int program_fd = -1;
  std::optional<std::string> argv0; // default: program
  std::vector<std::string> args;    // argv[1..]
  std::string cwd;                  // empty: ours
  std::vector<EnvChange> env;       // the last change of a name wins; set ones go last
  Wine wine = Wine::never;
  Stdio stdio = Stdio::inherit;
  // >= 0: output and errors both go to this descriptor and input is
  // /dev/null, in place of what stdio gives them. It stays the caller's.
  int output_fd = -1;
  // Bytes for its standard input (in place of what stdio gives it): through a
  // pipe closed after them, written before anything is read back; with
  // Stdio::read, a file of its own holding them.
  std::optional<std::string> input;
  Group group = Group::ours;
  Ending ending = Ending::returned;
  // run_to_end: the child is killed once this has passed. That is an error,
  // except for a child that had already closed its output: it
  // answers the status of the kill.
  std::optional<std::chrono::milliseconds> limit;
  // Stdio::read: bytes kept of each stream; the rest is read and dropped so
  // the child never blocks on a full pipe.
  size_t output_limit = std::numeric_limits<size_t>::max();
};

struct Spawned {
  int pid = -1;           // Ending::returned
  RunOutput run;          // Ending::run_to_end: the status, and the output when read
  bool truncated = false; // output went past output_limit
};

// Reaped, in a new session, standard handles on /dev/null: a start that
// nothing of ours waits for or talks to.
SpawnOptions detached(std::string program, std::vector<std::string> args);

// Starts as options say. No descriptor of ours past the standard three is
// inherited and the child starts with default signal handling and no mask.
// The error is the system's message with its code (or the wine text);
// refused, when given, gets the errno of the step that failed (0 for a
// failure that was not the system's).
brenvo::Result<Spawned> spawn(const SpawnOptions& options, int* refused = nullptr);

// Blocks until our child pid ends: its exit code, or 128 + the signal number.
brenvo::Result<int> wait_exit(int pid);

} // namespace platform::detail
