// Stand-in game server for demos: answers GET /launcher/assets with BODY
// and GET /launcher/status with STATUS (both 200) on 127.0.0.1 until SIGTERM
// or SIGINT.
//   fake-game_server BODY [STATUS]
// First line on stdout: "listening PORT".
#include <string>

#include "fakes/game_server.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  stand_in::StopSignals stop;
  fake::GameServer server(200, argc > 1 ? argv[1] : R"({"bytes":0})");
  if (argc > 2)
    server.set_status(argv[2]);
  if (!server.running())
    return stand_in::cannot_listen();
  stand_in::announce(std::to_string(server.port()));
  stop.wait();
  return 0;
}
