/*
 * Takes log uploads by POST and keeps what each one carried for the test to look at. The handler
 * reads the body to its end, records the upload under the mutex, sets the answer for the current
 * mode and then calls the hook. The answer leaves only when the handler returns, so a client that
 * has it can count on the upload being in uploads().
 */
#include "fakes/log_collector.h"

#include <functional>
#include <mutex>

#include "fakes/http_fake.h"

namespace fake {

struct LogCollector::Impl {
  mutable std::mutex mu;
  Mode mode = Mode::Ok;
  std::vector<Upload> uploads;
  std::function<void(const Upload&)> hook;
  // Last, so it stops before the state its handlers use goes.
  HttpFake http;
};

namespace {

// Tells a header that was not sent (none) from one sent empty; get_header_value gives an empty
// string for both.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name))
    return std::nullopt;
  return req.get_header_value(name);
}

} // namespace

LogCollector::LogCollector(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  Impl* d = impl_.get();
  // The prefix is optional: /api/launcher/logs matches, and so does /tiskel/api/launcher/logs.
  d->http.server().Post(R"(/(.*/)?api/launcher/logs)", [d](const httplib::Request& req,
                                                           httplib::Response& res,
                                                           const httplib::ContentReader& reader) {
    Upload up;
    up.path = req.path;
    up.content_type = req.get_header_value("Content-Type");
    up.content_length = header(req, "Content-Length");
    up.user_agent = header(req, "User-Agent");
    up.expect = header(req, "Expect");
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            up.parts.push_back({part.name, part.filename, part.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            // A part's content may come in several pieces, each belonging to the part opened last.
            if (!up.parts.empty())
              up.parts.back().data.append(data, n);
            return true;
          });
    } else {
      // Read but not kept: such an upload is recorded with its headers and no parts.
      std::string body;
      reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    Mode m;
    std::function<void(const Upload&)> hook;
    {
      std::lock_guard<std::mutex> lock(d->mu);
      d->uploads.push_back(up);
      m = d->mode;
      // Copied out so that the hook runs without the mutex and may itself call uploads() or
      // set_mode(). A mode set there counts from the next upload on.
      hook = d->hook;
    }
    switch (m) {
    case Mode::Ok:
      res.set_content("thanks, not JSON", "text/plain");
      break;
    case Mode::TooOften:
      res.status = 429;
      // The text is pasted in unescaped, so it must hold no quote or backslash.
      res.set_content(std::string("{\"error\":\"") + kTooOftenText + "\"}", "application/json");
      break;
    case Mode::Broken:
      res.status = 500;
      res.set_content("<html>boom</html>", "text/html");
      break;
    case Mode::NumberError:
      res.status = 500;
      res.set_content("{\"error\":5}", "application/json");
      break;
    }
    // A hook that blocks holds back this upload's answer.
    if (hook)
      hook(up);
  });
  d->http.start();
}

LogCollector::~LogCollector() = default;

bool LogCollector::running() const { return impl_->http.running(); }
std::string LogCollector::root() const { return impl_->http.root(); }

void LogCollector::set_mode(Mode m) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->mode = m;
}

std::vector<LogCollector::Upload> LogCollector::uploads() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->uploads;
}

void LogCollector::on_upload(std::function<void(const Upload&)> f) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->hook = std::move(f);
}

} // namespace fake
