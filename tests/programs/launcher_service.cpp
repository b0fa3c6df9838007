// Stand-in launcher service for the update demo and benchmark: serves the
// manifest in MANIFEST and the build in BUILD on 127.0.0.1 until SIGTERM or SIGINT.
//   fake-launcher_service MANIFEST BUILD [MODE]   MODE: as launcher_file_mode
// First line on stdout: "listening http://127.0.0.1:PORT".
//   FAKE_SERVICE_WAIT  a file to wait for (at most a minute) before each answer of the
//                      build, so a test sees the update while it downloads
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fakes/launcher_service.h"
#include "fakes/subprocess.h"
#include "programs/stand_in.h"

namespace {

bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-launcher_service MANIFEST BUILD [MODE]\n");
    return 64;
  }
  std::string manifest, build;
  if (!slurp(argv[1], manifest) || !slurp(argv[2], build)) {
    std::fprintf(stderr, "cannot read the manifest or the build\n");
    return 66;
  }
  stand_in::StopSignals stop;

  fake::LauncherService service(manifest, build);
  service.set_build(build, fake::launcher_file_mode(argc > 3 ? argv[3] : "length"));
  if (const char* wait = std::getenv("FAKE_SERVICE_WAIT"); wait && *wait) {
    service.set_file_gate([path = std::string(wait)] {
      for (int i = 0; i < fake::kHangMs / 10 && access(path.c_str(), F_OK) != 0; ++i)
        usleep(10 * 1000);
    });
  }
  if (!service.running())
    return stand_in::cannot_listen();
  stand_in::announce(service.root());
  stop.wait();
  return 0;
}
