// Programs of ours that handle outside input under the operating system's
// limits: the child confines itself before it reads a byte, and its parent
// runs it as a filter whose death costs nothing but its own answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// What a confined process may still take.
struct Confinement {
  size_t address_space; // bytes mapped beyond what the process holds when it confines itself
  long long cpu_ns;     // processor time from then on
};

// For the rest of its life the calling process can do nothing but read its
// standard input, write its standard output and error, map and unmap memory
// it cannot execute, wake a futex of its own (which lets an exception
// unwind), and end (exit, or abort with SIGABRT): any other system
// call ends it with SIGSYS, before the call does anything. Under that filter
// the limits of limit_self hold as well. Call it while single-threaded.
brenvo::Status confine_self(const Confinement& c);

// The limits alone: the process holds no descriptor past the standard three
// and can open none, even in place of one it closes (so no file and no
// socket), starts no process, writes no core dump, maps no more than its
// address space and is ended by a signal once its processor time is spent;
// started by root, it runs as nobody. A limit it was started under that is
// lower still stays.
brenvo::Status limit_self(const Confinement& c);

struct FilterRun {
  int status = -1;        // exit code, or 128 + the signal number
  std::string out;        // standard output, up to output_limit bytes
  std::string err;        // standard error, up to 4 KiB
  bool truncated = false; // the output went past output_limit
};

// Runs the program file exe (a host path) with args (argv[1..]) to its end:
// input is its standard input, as a file of its own; output and errors are
// captured. A child still running after limit is killed, and that is an
// error, as is a failed start; any exit of a started child is its status.
brenvo::Result<FilterRun> run_filter(const std::string& exe, const std::vector<std::string>& args,
                                     std::string_view input, size_t output_limit,
                                     std::chrono::milliseconds limit);

} // namespace platform
