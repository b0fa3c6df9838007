// Stand-in file host for the assistant's demos and benchmarks: serves the
// routes of ROUTES.json (see fake::DownloadHost::load_routes) on 127.0.0.1
// until SIGTERM or SIGINT, and writes one JSON line per request to LOG at the end.
//   fake-download_host ROUTES.json [LOG]
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <cstdio>
#include <fstream>

#include "fakes/download_host.h"
#include "programs/routes_file.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-download_host ROUTES.json [LOG]\n");
    return 64;
  }
  auto routes = stand_in::read_routes(argv[1]);
  if (!routes)
    return 66;
  stand_in::StopSignals stop;
  fake::DownloadHost host;
  if (!host.running())
    return stand_in::cannot_listen();
  host.load_routes(*routes);
  stand_in::announce(host.root());
  stop.wait();
  if (argc > 2) {
    std::ofstream log(argv[2], std::ios::app);
    for (const auto& r : host.requests())
      log << nlohmann::json{{"path", r.path}, {"range", r.range}, {"accept", r.accept},
                            {"userAgent", r.user_agent}}
                 .dump()
          << "\n";
  }
  return 0;
}
