// A fake of the maker's launcher service on 127.0.0.1 (random port):
//   /tiskel/api/launcher        the manifest text, or 404 / 500
//   /tiskel/api/launcher/file   the build, served as file_mode() says
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace fake {

class LauncherService {
public:
  enum class ManifestMode { Serve, Missing, ServerError };
  enum class FileMode {
    Length,      // 200 with Content-Length
    Chunked,     // 200, chunked, no length
    NotFound,    // 404
    ServerError, // 500
    NoContent,   // 204, no body
    NotModified, // 304, no body
    Wrong,       // 200, the build with its first byte changed
    CutOff,      // Content-Length of the build, half of it sent, then the connection closes
    Bigger,      // 200, chunked, the build followed by 1 MiB more
  };

  LauncherService(std::string manifest = "{\"available\":false}", std::string build = {});
  ~LauncherService();
  LauncherService(const LauncherService&) = delete;
  LauncherService& operator=(const LauncherService&) = delete;

  bool running() const;
  // "http://127.0.0.1:PORT", the service's root (the launcher adds "/tiskel").
  std::string root() const;

  void set_manifest(std::string text, ManifestMode mode = ManifestMode::Serve);
  void set_build(std::string bytes, FileMode mode = FileMode::Length);
  // Runs before each answer of the file route, on the server's thread: a
  // gate that blocks holds the download at its start.
  void set_file_gate(std::function<void()> gate);
  // Requests of the file route so far.
  int file_requests() const;
  // Bytes of the file route's body handed to connections so far.
  size_t file_bytes_sent() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "length", "chunked", "404", "500", "204", "304", "wrong", "cut", "bigger"; Length otherwise.
LauncherService::FileMode launcher_file_mode(const std::string& name);

} // namespace fake
