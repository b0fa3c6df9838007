// Stand-in local model server for demos: /health answers 200, each chat
// request's raw body goes to BODY_FILE and the answer's content is CONTENT,
// until SIGTERM or SIGINT.
//   fake-chat_server BODY_FILE CONTENT
// First line on stdout: "listening PORT".
#include <nlohmann/json.hpp>

#include <string>

#include "fakes/chat_server.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  stand_in::StopSignals stop;
  fake::ModelServer server;
  if (!server.running() || argc < 3)
    return stand_in::cannot_listen();
  server.set_body_file(argv[1]);
  server.set_content(nlohmann::json(std::string(argv[2])).dump());
  stand_in::announce(std::to_string(server.port()));
  stop.wait();
  return 0;
}
