/*
 * Plays a download site whose main file can arrive in good, slow or broken ways. The setup route
 * reads the current mode once per request and hands the HTTP library a content provider, which
 * then runs repeatedly as the body goes out. Providers hold their own snapshot of the payload, so
 * a new payload touches later requests only. Test and server share the counters and flags under
 * one mutex, and the condition variable lets a test pace a transfer or end a waiting one.
 */
#include "fakes/distributor.h"

#include "fakes/http_fake.h"

namespace fake {

// Settings, counters and the serving code in one place, so that handlers and providers can keep a
// plain pointer to it.
struct Distributor::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string payload;
  Mode mode = Mode::Length;
  size_t chunk = 64 * 1024;
  size_t released = 0; // drip: chunks allowed beyond the first
  // Chunks started in drip mode since the last setup request, which sets it back to zero.
  size_t sent = 0;
  bool closing = false;
  std::vector<std::string> agents;
  // Last, so it stops before the state its handlers use goes.
  HttpFake http{[this] {
    {
      // Set under the mutex so that a provider between testing its condition and going to sleep
      // can't miss the wake-up that follows.
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    cv.notify_all();
  }};

  // Shares the payload with a provider that may outlive a later set_payload.
  std::shared_ptr<const std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return std::make_shared<const std::string>(payload);
  }

  void serve_length(httplib::Response& res) {
    auto data = snapshot();
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Each call sends at most 256 KiB, and the library calls again with
                               // the offset moved on: the default payload of 1 MiB takes four
                               // calls.
                               size_t n = std::min<size_t>(length, 256 * 1024);
                               return sink.write(data->data() + offset, n);
                             });
  }

  // Answers one setup request by the mode in force when it arrives; a later set_mode does not
  // alter a transfer under way.
  void serve_setup(httplib::Response& res) {
    Mode m;
    {
      // The lock ends with this block because snapshot() takes the same non-recursive mutex below.
      // Resetting both counters ties them to the newest setup request, so a release() made before
      // the request is lost.
      std::lock_guard<std::mutex> lock(mu);
      m = mode;
      sent = 0;
      released = 0;
    }
    switch (m) {
    case Mode::Length:
      serve_length(res);
      return;
    case Mode::Chunked: {
      auto data = snapshot();
      res.set_chunked_content_provider(
          "application/octet-stream", [data](size_t offset, httplib::DataSink& sink) {
            // With no length announced, done() is what tells the client that the body is complete.
            // Up to there pieces of 100 KiB go out, so 1 MiB leaves as ten full ones and a rest of
            // 24 KiB.
            if (offset >= data->size()) {
              sink.done();
              return true;
            }
            size_t n = std::min<size_t>(data->size() - offset, 100 * 1024);
            return sink.write(data->data() + offset, n);
          });
      return;
    }
    case Mode::NotFound:
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    case Mode::Redirect:
      // The target is served with a plain length whatever the mode, so the redirect can't loop.
      res.set_redirect("/files/second", 302);
      return;
    case Mode::CutOff: {
      auto data = snapshot();
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Rounds down: of 5 bytes announced, 2 are sent. Once the offset
                                 // reaches the half, the provider fails and the library drops the
                                 // connection.
                                 size_t half = data->size() / 2;
                                 if (offset >= half)
                                   return false; // the connection closes mid-body
                                 return sink.write(data->data() + offset, half - offset);
                               });
      return;
    }
    case Mode::Drip: {
      auto data = snapshot();
      res.set_content_provider(data->size(), "application/octet-stream",
                               [this, data](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::unique_lock<std::mutex> lock(mu);
                                 // The first chunk needs no release. After it sent is 1, so the
                                 // second waits for released to reach 1, the third for 2, and so
                                 // on: a payload of 16 chunks needs 15 releases.
                                 if (offset > 0)
                                   cv.wait(lock, [&] { return closing || released >= sent; });
                                 if (closing)
                                   return false;
                                 size_t n = std::min(length, chunk);
                                 // Counted before the write, so chunks_sent() may include a chunk
                                 // that is still on its way.
                                 ++sent;
                                 cv.notify_all();
                                 // The write can block on a slow client; holding the mutex through
                                 // it would also block release() and the getters.
                                 lock.unlock();
                                 return sink.write(data->data() + offset, n);
                               });
      return;
    }
    }
  }
};

Distributor::Distributor(std::string payload, Mode mode) : impl_(std::make_unique<Impl>()) {
  // No lock needed yet: the server starts at the end of this constructor, so no handler runs
  // before then.
  impl_->payload = std::move(payload);
  impl_->mode = mode;
  Impl* d = impl_.get();
  auto& svr = d->http.server();

  svr.Get("/public/files/RAGEMultiplayer_Setup.exe",
          [d](const httplib::Request& req, httplib::Response& res) {
            {
              // Noted before the mode is looked at, so requests answered with 404 or a redirect
              // count too.
              std::lock_guard<std::mutex> lock(d->mu);
              d->agents.push_back(req.get_header_value("User-Agent"));
            }
            d->serve_setup(res);
          });
  svr.Get("/files/second",
          [d](const httplib::Request&, httplib::Response& res) { d->serve_length(res); });
  svr.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  // /hops/3 gives three redirects and then the payload, which lets a test choose a chain just
  // within or just beyond a client's limit.
  svr.Get(R"(/hops/(\d+))", [d](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0)
      d->serve_length(res);
    else
      res.set_redirect("/hops/" + std::to_string(n - 1), 302);
  });
  svr.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("url"), 302);
  });
  svr.Get("/stall", [d](const httplib::Request&, httplib::Response& res) {
    // Ten bytes are promised and none sent; the provider sleeps until closing is set, then fails
    // the transfer.
    res.set_content_provider(10, "text/plain", [d](size_t, size_t, httplib::DataSink&) {
      std::unique_lock<std::mutex> lock(d->mu);
      d->cv.wait(lock, [&] { return d->closing; });
      return false;
    });
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string text = req.method + "\n" + req.get_header_value("User-Agent") + "\n" +
                       req.get_header_value("Content-Type") + "\n";
    if (req.is_multipart_form_data()) {
      // The library keeps form parts in a map ordered by name, so they are listed that way and not
      // as sent. A part without a file name still ends in a semicolon.
      for (const auto& [name, file] : req.files)
        text += name + "=" + file.content + ";" + file.filename + "\n";
    } else {
      text += req.body;
    }
    res.set_content(text, "text/plain");
  };
  svr.Get("/echo", echo);
  svr.Post("/echo", echo);

  d->http.start();
}

Distributor::~Distributor() = default;

bool Distributor::running() const { return impl_->http.running(); }
int Distributor::port() const { return impl_->http.port(); }
std::string Distributor::root() const { return impl_->http.root(); }
std::string Distributor::setup_url() const {
  return root() + "/public/files/RAGEMultiplayer_Setup.exe";
}

void Distributor::set_mode(Mode m) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->mode = m;
}

void Distributor::set_payload(std::string payload) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->payload = std::move(payload);
}

void Distributor::set_chunk_size(size_t n) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->chunk = n;
}

void Distributor::release(bool all) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Half of the largest size_t is beyond any real chunk count, yet leaves room for further
    // single releases to add one without wrapping to zero. The next setup request clears it again.
    impl_->released = all ? static_cast<size_t>(-1) / 2 : impl_->released + 1;
  }
  impl_->cv.notify_all();
}

size_t Distributor::chunks_sent() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}

std::vector<std::string> Distributor::setup_user_agents() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->agents;
}

// The match is exact and case-sensitive; a misspelt name gives the plain mode without any error.
Distributor::Mode distributor_mode(const std::string& name) {
  if (name == "chunked")
    return Distributor::Mode::Chunked;
  if (name == "404")
    return Distributor::Mode::NotFound;
  if (name == "redirect")
    return Distributor::Mode::Redirect;
  if (name == "cut")
    return Distributor::Mode::CutOff;
  if (name == "drip")
    return Distributor::Mode::Drip;
  return Distributor::Mode::Length;
}

} // namespace fake
