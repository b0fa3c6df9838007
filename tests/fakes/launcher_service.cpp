/*
 * Answers two GET routes from state that a test may change at any time. The manifest is answered
 * whole under the mutex. The file route copies the build's pointer, the mode and the gate under
 * the mutex, then sends without it, so a long download blocks no setter. The two counters are
 * atomics and need no lock.
 */
#include "fakes/launcher_service.h"

#include <atomic>
#include <mutex>

#include "fakes/http_fake.h"

namespace fake {

struct LauncherService::Impl {
  mutable std::mutex mu;
  std::string manifest;
  ManifestMode manifest_mode = ManifestMode::Serve;
  // The bytes are never changed in place: set_build swaps the pointer, and a download under way
  // keeps the old build alive through its own.
  std::shared_ptr<const std::string> build = std::make_shared<const std::string>();
  FileMode file_mode = FileMode::Length;
  std::function<void()> file_gate;
  std::atomic<int> file_requests{0};
  std::atomic<size_t> sent{0};
  // Last, so it stops before the state its handlers use goes.
  HttpFake http;

  void serve_manifest(httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    switch (manifest_mode) {
    case ManifestMode::Serve:
      res.set_content(manifest, "application/json");
      return;
    case ManifestMode::Missing:
      res.status = 404;
      res.set_content("no manifest", "text/plain");
      return;
    case ManifestMode::ServerError:
      res.status = 500;
      // The body reads like a usable manifest, so only the status tells the client of the error.
      res.set_content("{\"available\":true}", "application/json");
      return;
    }
  }

  // Content-Length of `length`, bytes of data up to `stop_at`, then the connection closes.
  void serve_length(httplib::Response& res, std::shared_ptr<const std::string> data, size_t length,
                    size_t stop_at) {
    res.set_content_provider(
        length, "application/octet-stream",
        [this, data, stop_at](size_t offset, size_t len, httplib::DataSink& sink) {
          // Returning false makes httplib give up the response and close the connection. Cut off
          // at half, a build of 200000 bytes is announced as 200000 and goes out as 65536 and
          // 34464, then the call at offset 100000 ends it.
          if (offset >= stop_at)
            return false;
          size_t n = std::min({len, stop_at - offset, size_t(64 * 1024)});
          // Added before the write, so a piece whose write fails is counted too. Bodies given by
          // set_content do not pass here and are not counted.
          sent += n;
          return sink.write(data->data() + offset, n);
        });
  }

  void serve_chunked(httplib::Response& res, std::shared_ptr<const std::string> data) {
    res.set_chunked_content_provider(
        "application/octet-stream", [this, data](size_t offset, httplib::DataSink& sink) {
          if (offset >= data->size()) {
            // Sends the closing chunk, without which the client could not tell the end of the
            // body. An empty build gets here on the first call.
            sink.done();
            return true;
          }
          size_t n = std::min<size_t>(data->size() - offset, 64 * 1024);
          sent += n;
          return sink.write(data->data() + offset, n);
        });
  }

  void serve_file(httplib::Response& res) {
    // Counted before the gate, so a test can see that a request has arrived while the gate still
    // holds it.
    ++file_requests;
    std::shared_ptr<const std::string> data;
    FileMode mode;
    std::function<void()> gate;
    {
      std::lock_guard<std::mutex> lock(mu);
      data = build;
      mode = file_mode;
      gate = file_gate;
    }
    // Called without the mutex, so setters and the manifest route go on while it blocks. A
    // set_build made meanwhile reaches only later requests, as this one has its copy. A blocked
    // gate must be let go before the service is destroyed: the stop waits for the handler.
    if (gate)
      gate();
    switch (mode) {
    case FileMode::Length:
      serve_length(res, data, data->size(), data->size());
      return;
    case FileMode::Chunked:
      serve_chunked(res, data);
      return;
    case FileMode::NotFound:
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    case FileMode::ServerError:
      res.status = 500;
      res.set_content(*data, "application/octet-stream");
      return;
    case FileMode::NoContent:
      res.status = 204;
      return;
    case FileMode::NotModified:
      res.status = 304;
      return;
    case FileMode::Wrong: {
      // A copy, so the shared build stays whole for later requests. One flipped bit (0x4D becomes
      // 0x4C) keeps the length right, so only a check of the content can notice.
      auto changed = std::make_shared<std::string>(*data);
      if (!changed->empty())
        (*changed)[0] = static_cast<char>((*changed)[0] ^ 0x01);
      serve_length(res, changed, changed->size(), changed->size());
      return;
    }
    case FileMode::CutOff:
      serve_length(res, data, data->size(), data->size() / 2);
      return;
    case FileMode::Bigger:
      // Chunked, so no header gives the excess away: the client learns of it only by counting what
      // it receives.
      serve_chunked(res, std::make_shared<const std::string>(*data + std::string(1 << 20, 'z')));
      return;
    }
  }
};

LauncherService::LauncherService(std::string manifest, std::string build)
    : impl_(std::make_unique<Impl>()) {
  impl_->manifest = std::move(manifest);
  impl_->build = std::make_shared<const std::string>(std::move(build));
  impl_->http.server().Get(
      "/tiskel/api/launcher",
      [this](const httplib::Request&, httplib::Response& res) { impl_->serve_manifest(res); });
  impl_->http.server().Get(
      "/tiskel/api/launcher/file",
      [this](const httplib::Request&, httplib::Response& res) { impl_->serve_file(res); });
  impl_->http.start();
}

LauncherService::~LauncherService() = default;

bool LauncherService::running() const { return impl_->http.running(); }
std::string LauncherService::root() const { return impl_->http.root(); }

// Text and mode change under one lock, so no request sees a new text with the old mode. Leaving
// mode out goes back to Serve.
void LauncherService::set_manifest(std::string text, ManifestMode mode) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->manifest = std::move(text);
  impl_->manifest_mode = mode;
}

void LauncherService::set_build(std::string bytes, FileMode mode) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->build = std::make_shared<const std::string>(std::move(bytes));
  impl_->file_mode = mode;
}

void LauncherService::set_file_gate(std::function<void()> gate) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->file_gate = std::move(gate);
}

int LauncherService::file_requests() const { return impl_->file_requests.load(); }
size_t LauncherService::file_bytes_sent() const { return impl_->sent.load(); }

LauncherService::FileMode launcher_file_mode(const std::string& name) {
  using M = LauncherService::FileMode;
  if (name == "chunked")
    return M::Chunked;
  if (name == "404")
    return M::NotFound;
  if (name == "500")
    return M::ServerError;
  if (name == "204")
    return M::NoContent;
  if (name == "304")
    return M::NotModified;
  if (name == "wrong")
    return M::Wrong;
  if (name == "cut")
    return M::CutOff;
  if (name == "bigger")
    return M::Bigger;
  return M::Length;
}

} // namespace fake
