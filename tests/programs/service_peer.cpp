// Stand-in for the launcher's remote peers, for demos and benchmarks: serves
// the routes of ROUTES.json (see fake::ServicePeer::load_routes) on 127.0.0.1
// until SIGTERM or SIGINT, and appends one JSON line per request to LOG when given.
// --latency MS holds every answer MS milliseconds (0 to 60000), so that calls
// in flight at once show whether they overlap.
//   fake-service_peer [--latency MS] ROUTES.json [LOG]
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "fakes/service_peer.h"
#include "programs/routes_file.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  long latency_ms = 0;
  if (argc > 1 && std::strcmp(argv[1], "--latency") == 0) {
    const char* v = argc > 2 ? argv[2] : "";
    const char* end = v + std::strlen(v);
    auto [p, ec] = std::from_chars(v, end, latency_ms);
    if (ec != std::errc() || p != end || p == v || latency_ms < 0 || latency_ms > 60000) {
      std::fprintf(stderr,
                   "fake-service_peer: --latency takes milliseconds, 0 to 60000, not \"%s\"\n", v);
      return 64;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-service_peer [--latency MS] ROUTES.json [LOG]\n");
    return 64;
  }
  auto routes = stand_in::read_routes(argv[1]);
  if (!routes)
    return 66;
  stand_in::StopSignals stop;

  fake::ServicePeer peer;
  if (!peer.running())
    return stand_in::cannot_listen();
  peer.load_routes(*routes);
  peer.set_latency(std::chrono::milliseconds(latency_ms));
  stand_in::announce(peer.root());

  // The request log is written when the peer ends.
  stop.wait();
  if (argc > 2) {
    std::ofstream log(argv[2], std::ios::app);
    for (const auto& r : peer.requests()) {
      nlohmann::json line{{"method", r.method},
                          {"path", r.path},
                          {"query", r.query},
                          {"userAgent", r.header("User-Agent")},
                          {"contentType", r.header("Content-Type")},
                          {"body", r.body}};
      log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
  }
  return 0;
}
