// Stand-in for the launcher's remote peers, for demos and benchmarks: serves
// the routes of ROUTES.json (see fake::ServicePeer::load_routes) on 127.0.0.1
// until SIGTERM or SIGINT, and appends one JSON line per request to LOG when given.
//   fake-service_peer ROUTES.json [LOG]
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/service_peer.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-service_peer ROUTES.json [LOG]\n");
    return 64;
  }
  std::ifstream in(argv[1]);
  std::stringstream ss;
  ss << in.rdbuf();
  auto routes = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!in || !routes.is_object()) {
    std::fprintf(stderr, "cannot read routes from %s\n", argv[1]);
    return 66;
  }
  stand_in::StopSignals stop;

  fake::ServicePeer peer;
  if (!peer.running())
    return stand_in::cannot_listen();
  peer.load_routes(routes);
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
