// A fake download server on 127.0.0.1 (random port) standing in for the
// client's distributor, plus a few generic routes for the HTTP client tests.
//
//   /public/files/RAGEMultiplayer_Setup.exe   the payload, served as mode() says
//   /files/second                             the payload with Content-Length (redirect target)
//   /status/N                                 status N, body "status N"
//   /hops/N                                   302 to /hops/N-1; /hops/0 is the payload
//   /to?url=X                                 302 to X
//   /stall                                    Content-Length 10, headers only, then silence
//   /echo                                     method, User-Agent, Content-Type and body as text
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

class Distributor {
public:
  enum class Mode {
    Length,   // 200 with Content-Length
    Chunked,  // 200, chunked, no length
    NotFound, // 404
    Redirect, // 302 to /files/second
    CutOff,   // Content-Length of the payload, half of it sent, then the connection closes
    Drip,     // Content-Length; the first chunk at once, each further one after release()
  };

  explicit Distributor(std::string payload = std::string(1 << 20, 'x'), Mode mode = Mode::Length);
  ~Distributor();
  Distributor(const Distributor&) = delete;
  Distributor& operator=(const Distributor&) = delete;

  bool running() const;
  int port() const;
  std::string root() const; // "http://127.0.0.1:PORT"
  std::string setup_url() const;

  void set_mode(Mode m);
  void set_payload(std::string payload);
  // Drip mode: the size of each chunk (default 64 KiB).
  void set_chunk_size(size_t n);
  // Drip mode: lets one more chunk go (all remaining when all is true).
  void release(bool all = false);
  // Drip mode: how many chunks were handed to the connection so far.
  size_t chunks_sent() const;
  // Requests of the setup path so far, with their User-Agent headers.
  std::vector<std::string> setup_user_agents() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses "length", "chunked", "404", "redirect", "cut", "drip"; Length otherwise.
Distributor::Mode distributor_mode(const std::string& name);

} // namespace fake
