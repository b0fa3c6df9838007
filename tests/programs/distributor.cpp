// Stand-in distributor for demos and benchmarks: serves FILE as the client's
// setup program on 127.0.0.1 until SIGTERM or SIGINT.
//   fake-distributor FILE [MODE]     MODE: length (default), chunked, 404, redirect, cut
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/distributor.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-distributor FILE [MODE]\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 66;
  }
  std::stringstream ss;
  ss << in.rdbuf();

  // Blocked before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fake::Distributor server(ss.str(), fake::distributor_mode(argc > 2 ? argv[2] : "length"));
  if (!server.running()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 69;
  }
  std::printf("listening %s\n", server.root().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
