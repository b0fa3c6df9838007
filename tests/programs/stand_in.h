// What every fake peer program does around its server: SIGTERM and SIGINT
// held back from the start, the one line scripts read for the address, and
// the wait for the end.
#pragma once

#include <signal.h>

#include <cstdio>
#include <string>

namespace stand_in {

// Made before any thread starts, so only wait() sees the two signals.
class StopSignals {
public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void wait() {
    int sig = 0;
    sigwait(&set_, &sig);
  }

private:
  sigset_t set_;
};

// The exit code of a server that found no port.
inline int cannot_listen() {
  std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
  return 69;
}

// The first line of stdout: "listening ADDRESS".
inline void announce(const std::string& address) {
  std::printf("listening %s\n", address.c_str());
  std::fflush(stdout);
}

} // namespace stand_in
