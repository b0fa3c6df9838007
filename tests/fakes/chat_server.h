// A fake local model server on 127.0.0.1 (random port): GET /health answers
// its status, POST /v1/chat/completions records the raw body and answers the
// reply set for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fake {

class ModelServer {
public:
  ModelServer();
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  bool running() const;
  int port() const;

  void set_health(int status);
  // The answer of every chat request, status and body as given.
  void set_reply(int status, std::string body);
  // A 200 with {"choices":[{"index":0,"message":{"role":"assistant","content":CONTENT}}]},
  // CONTENT a JSON value text.
  void set_content(const std::string& content_json);

  // Each chat request's raw body also replaces this file's content.
  void set_body_file(std::string path);
  // Raw bodies of the chat requests, in order.
  std::vector<std::string> bodies() const;
  int probes() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string chat_reply(const std::string& content_json);

} // namespace fake
