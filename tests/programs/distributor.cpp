// Stand-in distributor for demos and benchmarks: serves FILE as the client's
// setup program on 127.0.0.1 until SIGTERM or SIGINT.
//   fake-distributor FILE [MODE]     MODE: length (default), chunked, 404, redirect, cut
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/distributor.h"
#include "programs/stand_in.h"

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

  stand_in::StopSignals stop;

  fake::Distributor server(ss.str(), fake::distributor_mode(argc > 2 ? argv[2] : "length"));
  if (!server.running())
    return stand_in::cannot_listen();
  stand_in::announce(server.root());
  stop.wait();
  return 0;
}
