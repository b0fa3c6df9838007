/*
 * Two GET routes sit on an HttpFake, whose handlers run on the server's own threads while a test
 * changes the answers through the setters. Both sides meet in Impl, under its mutex. The state is
 * read anew for each request, so a setter's change shows in the next answer.
 */
#include "fakes/game_server.h"

#include <condition_variable>
#include <mutex>

#include "fakes/http_fake.h"

namespace fake {

struct GameServer::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  int status = 200;
  std::string body;
  std::string status_body = R"({"online":120,"max":1500})";
  std::chrono::milliseconds stall{0};
  bool closing = false;
  int requests = 0;
  // Last, so it stops before the state its handlers use goes.
  HttpFake http{[this] {
    {
      // Set under the mutex, so a handler that has just found closing false cannot miss the notify
      // that follows.
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    cv.notify_all();
  }};
};

GameServer::GameServer(int status, std::string body) : impl_(std::make_unique<Impl>()) {
  impl_->status = status;
  impl_->body = std::move(body);
  Impl* d = impl_.get();
  d->http.server().Get("/launcher/assets", [d](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(d->mu);
    ++d->requests;
    // The wait gives up the mutex, so setters work during a stall, and status and body are read
    // only after it: a set_answer made meanwhile is what goes out.
    d->cv.wait_for(lock, d->stall, [d] { return d->closing; });
    res.status = d->status;
    res.set_content(d->body, "application/json");
  });
  d->http.server().Get("/launcher/status", [d](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    res.set_content(d->status_body, "application/json");
  });
  d->http.start();
}

GameServer::~GameServer() = default;

bool GameServer::running() const { return impl_->http.running(); }
int GameServer::port() const { return impl_->http.port(); }

void GameServer::set_answer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->status = status;
  impl_->body = std::move(body);
}

void GameServer::set_status(std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->status_body = std::move(body);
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
