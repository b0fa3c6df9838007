// The local HTTP server under every fake peer: an httplib::Server on
// 127.0.0.1 at a free port, served on a thread of its own and stopped when
// the fake goes. A fake adds its routes to server() and calls start().
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace fake {

class HttpFake {
public:
  // release runs before the server stops: it lets go of handlers that wait
  // for the fake to close, which the stop would otherwise wait for.
  explicit HttpFake(std::function<void()> release = {}) : release_(std::move(release)) {}
  ~HttpFake() { stop(); }
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  httplib::Server& server() { return server_; }
  // Binds and serves; false when no port could be had. Returns once the
  // server runs, so an early stop() is not lost.
  bool start();
  void stop();

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string root() const; // "http://127.0.0.1:PORT"

private:
  std::function<void()> release_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

} // namespace fake
