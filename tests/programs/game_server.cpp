// Stand-in game server for demos: answers GET /launcher/assets with BODY
// (status 200) on 127.0.0.1 until SIGTERM or SIGINT.
//   fake-game_server BODY
// First line on stdout: "listening PORT".
#include <signal.h>

#include <cstdio>

#include "fakes/game_server.h"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  fake::GameServer server(200, argc > 1 ? argv[1] : R"({"bytes":0})");
  if (!server.running()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 69;
  }
  std::printf("listening %d\n", server.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
