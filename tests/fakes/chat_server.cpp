/*
 * Serves canned answers to a client of a chat model and keeps what that client sent. The
 * constructor installs two handlers that run on the HTTP server's side, while the test changes the
 * answers and reads the records through the setters and getters. Both sides meet in Impl under one
 * mutex, so a setter takes effect from the next request handled.
 */
#include "fakes/chat_server.h"

#include <fstream>
#include <mutex>

#include "fakes/http_fake.h"

namespace fake {

// The mutex guards the settings and the records below it; the HTTP server stays outside of it.
struct ModelServer::Impl {
  mutable std::mutex mu;
  int health = 200;
  int status = 200;
  std::string body = chat_reply("\"Ответ модели по делу.\"");
  std::vector<std::string> bodies;
  int probes = 0;
  std::string body_file;
  HttpFake http; // last: stops before the state its handlers use goes
};

// The content is pasted in unescaped, so a plain text must come with its own JSON quotes, as the
// default body does; null or an object works too.
std::string chat_reply(const std::string& content_json) {
  return R"({"choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json +
         "}}]}";
}

ModelServer::ModelServer() : impl_(std::make_unique<Impl>()) {
  Impl* d = impl_.get();
  d->http.server().Get("/health", [d](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d->mu);
    ++d->probes;
    res.status = d->health;
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  d->http.server().Post("/v1/chat/completions",
                        [d](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard<std::mutex> lock(d->mu);
                          // Recorded before the answer is chosen, so requests that get an error
                          // status are in the list as well.
                          d->bodies.push_back(req.body);
                          // The temporary stream closes at the end of this statement, before the
                          // reply is filled in, so a client holding its reply finds the file
                          // written.
                          if (!d->body_file.empty())
                            std::ofstream(d->body_file, std::ios::binary | std::ios::trunc)
                                << req.body;
                          res.status = d->status;
                          res.set_content(d->body, "application/json");
                        });
  d->http.start();
}

ModelServer::~ModelServer() = default;

bool ModelServer::running() const { return impl_->http.running(); }
int ModelServer::port() const { return impl_->http.port(); }

void ModelServer::set_health(int status) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->health = status;
}

void ModelServer::set_reply(int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->status = status;
  impl_->body = std::move(body);
}

void ModelServer::set_content(const std::string& content_json) {
  set_reply(200, chat_reply(content_json));
}

void ModelServer::set_body_file(std::string path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->body_file = std::move(path);
}

std::vector<std::string> ModelServer::bodies() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->bodies;
}

int ModelServer::probes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->probes;
}

} // namespace fake
