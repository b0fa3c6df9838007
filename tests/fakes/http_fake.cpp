#include "fakes/http_fake.h"

#include <chrono>

#include "fakes/subprocess.h"

namespace fake {

bool HttpFake::start() {
  int port = server_.bind_to_any_port("127.0.0.1");
  if (port <= 0)
    return false;
  port_ = port;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the loop runs would be lost, and the join would hang.
  for (const auto until = std::chrono::steady_clock::now() + fake::kHang;
       !server_.is_running() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void HttpFake::stop() {
  if (!thread_.joinable())
    return;
  if (release_)
    release_();
  server_.stop();
  thread_.join();
}

std::string HttpFake::root() const { return "http://127.0.0.1:" + std::to_string(port_); }

} // namespace fake
