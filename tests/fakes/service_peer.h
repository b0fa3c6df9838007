// A scriptable fake of the launcher's remote peers on 127.0.0.1 (random
// port): the status endpoint, the news and social endpoints, the community
// pages, the payment service. Every route answers from a script; every
// request is recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

struct Script {
  enum class Fault {
    None,
    StallAfterHeaders, // status and headers with a Content-Length, then silence
    NeverAnswer,       // the request is read, nothing is ever written
    CutOff,            // Content-Length of the whole body, half of it sent, connection closed
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool chunked = false;  // no Content-Length; the body goes in chunks of chunk_size
  size_t chunk_size = 7; // small, so that bodies really arrive in pieces
  Fault fault = Fault::None;

  static Script json(int status, const std::string& body) { return Script{status, body}; }
  static Script html(int status, const std::string& body) {
    return Script{status, body, "text/html; charset=utf-8"};
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string query; // "a=b&c=d" in the order the peer parsed it; empty without one
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const; // "" when absent
};

class ServicePeer {
public:
  ServicePeer();
  ~ServicePeer();
  ServicePeer(const ServicePeer&) = delete;
  ServicePeer& operator=(const ServicePeer&) = delete;

  bool running() const;
  int port() const;
  std::string root() const; // "http://127.0.0.1:PORT"

  // Scripts for METHOD and a path, optionally with "?query" that a request's
  // query must hold. Several scripts are served in turn, the last one again
  // and again. A route without scripts answers 404.
  void route(const std::string& method, const std::string& target, std::vector<Script> scripts);
  void route(const std::string& method, const std::string& target, Script script) {
    route(method, target, std::vector<Script>{std::move(script)});
  }

  // Every answer waits this long before it goes out, as across a real network.
  void set_latency(std::chrono::milliseconds latency);

  std::vector<RecordedRequest> requests() const;
  size_t hits(const std::string& path) const;

  // Routes from a JSON document: {"GET /launcher/status": SCRIPT or [SCRIPT...]}, where
  // SCRIPT is {"status":200, "body":"text" or "json":VALUE, "contentType":"...",
  // "chunked":true, "fault":"stall"|"silent"|"cut"}.
  void load_routes(const nlohmann::json& doc);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace fake
