// A fake file host on 127.0.0.1 for the assistant's downloads, on raw
// sockets so that nothing applies a Range by itself: ranges answered 206 or
// ignored, HTML pages, bare statuses, bodies without a length, cut-offs,
// clean early ends, stalls, redirects and wrong Content-Range starts. Every
// request is recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

struct Serve {
  enum class Mode {
    normal,       // Range honoured: 206 with Content-Range, 416 past the end
    ignore_range, // 200 with the whole body whatever the Range
    html_type,    // 200, "text/html; charset=utf-8", an HTML page
    status,       // `status` with a short text body
    no_length,    // no Content-Length: the body, then the connection closed
    cut,          // the whole length announced, `after` bytes sent, then closed
    short_close,  // no Content-Length, `after` bytes, then a clean close
    stall,        // the whole length announced, `after` bytes, then silence
    redirect,     // `status` (302 by default) to `location`
    wrong_start,  // a Range answered 206 from byte 0 with Content-Range "bytes 0-…"
    silent,       // the request is read, nothing is ever written
  };
  Mode mode = Mode::normal;
  int status = 0;
  uint64_t after = 0;
  std::string location;
  bool typeless = false; // no Content-Type header at all
  // Pause between body pieces of 64 KiB, so that progress notes fire.
  std::chrono::milliseconds drip{0};

  static Serve of(Mode m, int status = 0, uint64_t after = 0) {
    Serve s;
    s.mode = m;
    s.status = status;
    s.after = after;
    return s;
  }
  static Serve redirect_to(std::string location, int status = 302) {
    Serve s = of(Mode::redirect, status);
    s.location = std::move(location);
    return s;
  }
};

struct FileRequest {
  std::string path; // with the query
  std::string range, accept, user_agent;
};

class DownloadHost {
public:
  DownloadHost();
  ~DownloadHost();
  DownloadHost(const DownloadHost&) = delete;
  DownloadHost& operator=(const DownloadHost&) = delete;

  bool running() const;
  int port() const;
  std::string root() const; // "http://127.0.0.1:PORT"

  // The file at path (the query is part of the match when the path names
  // one, else ignored), served as the scripts say in turn, the last again
  // and again. A path without a file answers 404.
  void route(const std::string& path, std::shared_ptr<const std::string> body,
             std::vector<Serve> scripts = {Serve{}});

  std::vector<FileRequest> requests() const;

  // {"PATH": {"size": N} or {"file": "..."}, "serve": [{"mode": "cut", "after": N, ...}]}
  // with the modes named as above ("normal", "ignore_range", "html_type",
  // "status", "no_length", "cut", "short_close", "stall", "redirect",
  // "wrong_start", "silent") and "status", "after", "location", "dripMs", "typeless".
  void load_routes(const nlohmann::json& doc);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// N bytes that start with "GGUF" and go on in a fixed pattern.
std::shared_ptr<const std::string> gguf_body(size_t n);

} // namespace fake
