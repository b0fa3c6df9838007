// Stand-in report service for demos and benchmarks: takes log uploads on
// 127.0.0.1 until SIGTERM or SIGINT and stores each archive in DIR under the
// name the upload gave it.
//   fake-log_collector DIR
// First line on stdout: "listening http://127.0.0.1:PORT"; then one line per
// upload: "upload NAME version=V errors=E warnings=W".
#include <cstdio>
#include <fstream>

#include "fakes/log_collector.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-log_collector DIR\n");
    return 64;
  }
  const std::string dir = argv[1];
  stand_in::StopSignals stop;

  fake::LogCollector server;
  if (!server.running())
    return stand_in::cannot_listen();
  server.on_upload([dir](const fake::LogCollector::Upload& up) {
    std::string name = "upload.zip", version, errors, warnings;
    for (const auto& p : up.parts) {
      if (p.name == "file") {
        if (!p.filename.empty() && p.filename.find('/') == std::string::npos)
          name = p.filename;
        std::ofstream(dir + "/" + name, std::ios::binary) << p.data;
      } else if (p.name == "version") {
        version = p.data;
      } else if (p.name == "errors") {
        errors = p.data;
      } else if (p.name == "warnings") {
        warnings = p.data;
      }
    }
    std::printf("upload %s version=%s errors=%s warnings=%s\n", name.c_str(), version.c_str(),
                errors.c_str(), warnings.c_str());
    std::fflush(stdout);
  });
  stand_in::announce(server.root());
  stop.wait();
  return 0;
}
