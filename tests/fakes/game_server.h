// A fake game server's launcher endpoint on 127.0.0.1 (random port):
// GET /launcher/assets answers the configured status and body, after an
// optional stall; GET /launcher/status answers its players' counts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace fake {

class GameServer {
public:
  GameServer(int status = 200, std::string body = R"({"bytes":0})");
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  bool running() const;
  int port() const;
  void set_answer(int status, std::string body);
  // The body of /launcher/status (200), {"online":120,"max":1500} at first.
  void set_status(std::string body);
  // Each answer waits this long first (cut short when the server stops).
  void set_stall(std::chrono::milliseconds d);
  int requests() const; // of /launcher/assets

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace fake
