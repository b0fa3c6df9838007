// A fake report service on 127.0.0.1 (random port): takes the launcher's log
// uploads at any path ending in /api/launcher/logs, records each request's
// headers and multipart parts in order, and answers as mode() says.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake {

class LogCollector {
public:
  enum class Mode {
    Ok,          // 200 with a body that is not JSON
    TooOften,    // 429 {"error":"Слишком часто, попробуйте позже"}
    Broken,      // 500 with a body that is not JSON
    NumberError, // 500 {"error":5}
  };

  struct Part {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
  };
  struct Upload {
    std::string path;
    std::string content_type;
    std::optional<std::string> content_length;
    std::optional<std::string> user_agent;
    std::optional<std::string> expect;
    std::vector<Part> parts;
  };

  explicit LogCollector(Mode mode = Mode::Ok);
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  bool running() const;
  std::string root() const; // "http://127.0.0.1:PORT"
  void set_mode(Mode m);
  std::vector<Upload> uploads() const;
  // Called after each upload was recorded (from the server's thread).
  void on_upload(std::function<void(const Upload&)> f);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kTooOftenText = "Слишком часто, попробуйте позже";

} // namespace fake
