#include "fakes/game_server.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>

namespace fake {

struct GameServer::Impl {
  httplib::Server server;
  mutable std::mutex mu;
  std::condition_variable cv;
  int status = 200;
  std::string body;
  std::chrono::milliseconds stall{0};
  bool closing = false;
  int requests = 0;
};

GameServer::GameServer(int status, std::string body) : impl_(std::make_unique<Impl>()) {
  impl_->status = status;
  impl_->body = std::move(body);
  Impl* d = impl_.get();
  d->server.Get("/launcher/assets", [d](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(d->mu);
    ++d->requests;
    d->cv.wait_for(lock, d->stall, [d] { return d->closing; });
    res.status = d->status;
    res.set_content(d->body, "application/json");
  });
  port_ = d->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([d] { d->server.listen_after_bind(); });
  for (int i = 0; i < 500 && !d->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

GameServer::~GameServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (thread_.joinable())
    thread_.join();
}

void GameServer::set_answer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->status = status;
  impl_->body = std::move(body);
}

void GameServer::set_stall(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stall = d;
}

int GameServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

} // namespace fake
