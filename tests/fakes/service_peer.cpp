/*
 * Answers HTTP requests from scripted routes and keeps a log of what arrived. The test's thread
 * fills routes and reads the log while the server's workers run Impl::handle(), so one mutex
 * guards routes, log, latency and the closing flag. handle() records the request, picks a script
 * under the lock, then waits and answers without it. Handlers that stall on purpose sleep on a
 * condition variable until the closing callback given to HttpFake wakes them.
 */
#include "fakes/service_peer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/http_fake.h"

namespace fake {

namespace {

struct Route {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> query; // must all be present
  std::vector<Script> scripts;
  size_t served = 0;
};

// Splits without percent-decoding: "a=1&b" gives {a, 1} and {b, ""}. The values are compared with
// the parameters the library has parsed, so a route's query must be written in decoded form.
std::vector<std::pair<std::string, std::string>> split_query(const std::string& q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < q.size()) {
    size_t amp = q.find('&', i);
    std::string part = q.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
    size_t eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    if (amp == std::string::npos)
      break;
    i = amp + 1;
  }
  return out;
}

// The library listens with a backlog of 5 (compiled in), and a hundred
// connects at once would then wait for SYN retries. A second listen() on the
// same socket only changes its backlog; the socket is found by its port.
void widen_backlog(int port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d)
    return;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2)
      continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    // SO_ACCEPTCONN picks out listening sockets, and the port, converted from network byte order,
    // tells this server's socket from other listeners in the process.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port)
      ::listen(fd, 512);
  }
  closedir(d);
}

} // namespace

// Compares names without regard to ASCII case, as HTTP header names require, and returns the first
// match when a header is repeated.
std::string RecordedRequest::header(const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name))
      return v;
  return "";
}

struct ServicePeer::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool closing = false;
  std::chrono::milliseconds latency{0};
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;
  // Last, so it stops before the state its handlers use goes.
  HttpFake http{[this] {
    {
      // The flag changes under the mutex so that a handler between testing it and going to sleep
      // in hold() cannot miss the notification.
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    cv.notify_all();
  }};

  // Blocks a handler until the peer closes.
  void hold() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return closing; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Script script;
    bool found = false;
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard<std::mutex> lock(mu);
      wait = latency;
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [k, v] : req.params)
        r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
      // The library adds these four entries to the headers itself; the client did not send them,
      // so they stay out of the record.
      for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
          r.headers.emplace_back(k, v);
      r.body = req.body;
      // Logged before any route is matched and before the latency, so requests that end in 404 are
      // counted too, and a test can see a request whose answer is still pending.
      log.push_back(std::move(r));
      for (auto& route : routes) {
        if (route.method != req.method || route.path != req.path || route.scripts.empty())
          continue;
        bool query_ok = true;
        // Each pair of the route's query must occur among the request's parameters. A repeated key
        // matches if one of its values does, and extra parameters are ignored. The first fitting
        // route wins, so one without a query hides a later one for the same method and path that
        // has a query.
        for (const auto& [k, v] : route.query) {
          auto range = req.params.equal_range(k);
          bool any = false;
          for (auto it = range.first; it != range.second; ++it)
            any = any || it->second == v;
          query_ok = query_ok && any;
        }
        if (!query_ok)
          continue;
        // The index stops at the last script: with two scripts, successive requests get 0, 1, 1
        // and so on. The script is copied because route() may replace the vector once the lock is
        // released.
        script = route.scripts[std::min(route.served, route.scripts.size() - 1)];
        ++route.served;
        found = true;
        break;
      }
    }
    // Sleeping outside the lock lets simultaneous requests wait side by side instead of one after
    // another.
    if (wait.count() > 0)
      std::this_thread::sleep_for(wait);
    if (!found) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    res.status = script.status;
    auto body = std::make_shared<const std::string>(script.body);
    // A fault takes precedence over chunked, which is looked at only when the fault is None.
    switch (script.fault) {
    case Script::Fault::NeverAnswer:
      hold();
      res.status = 500;
      return;
    case Script::Fault::StallAfterHeaders:
      // Content-Length promises one byte more than the body, so even an empty body leaves the
      // client waiting for data. Returning false after hold() ends the transfer unfinished.
      res.set_content_provider(body->size() + 1, script.content_type,
                               [this](size_t, size_t, httplib::DataSink&) {
                                 hold();
                                 return false;
                               });
      return;
    case Script::Fault::CutOff:
      // With a 10-byte body the first call sends bytes 0 to 4; the next starts at offset 5 and
      // returns false, which drops the connection 5 bytes short of the declared length.
      res.set_content_provider(body->size(), script.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 size_t half = body->size() / 2;
                                 if (offset >= half)
                                   return false;
                                 return sink.write(body->data() + offset, half - offset);
                               });
      return;
    case Script::Fault::None:
      break;
    }
    if (script.chunked) {
      // A chunk_size of 0 sends the whole body as one chunk. With 7, a 16-byte body goes out as 7,
      // 7 and 2 bytes, and the call at offset 16 finishes the stream.
      size_t step = script.chunk_size ? script.chunk_size : body->size();
      res.set_chunked_content_provider(script.content_type,
                                       [body, step](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min(step, body->size() - offset);
                                         return sink.write(body->data() + offset, n);
                                       });
      return;
    }
    res.set_content(*body, script.content_type);
  }
};

ServicePeer::ServicePeer() : impl_(std::make_unique<Impl>()) {
  Impl* d = impl_.get();
  auto& svr = d->http.server();
  // Enough workers for a hundred calls in flight and stalled handlers.
  svr.new_task_queue = [] { return new httplib::ThreadPool(128); };
  auto handler = [d](const httplib::Request& req, httplib::Response& res) { d->handle(req, res); };
  // Only GET and POST handlers are registered here, so a PUT or DELETE does not reach handle() or
  // the log.
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  if (d->http.start())
    widen_backlog(d->http.port());
}

ServicePeer::~ServicePeer() = default;

bool ServicePeer::running() const { return impl_->http.running(); }
int ServicePeer::port() const { return impl_->http.port(); }
std::string ServicePeer::root() const { return impl_->http.root(); }

void ServicePeer::route(const std::string& method, const std::string& target,
                        std::vector<Script> scripts) {
  Route r;
  r.method = method;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos)
    r.query = split_query(target.substr(q + 1));
  r.scripts = std::move(scripts);
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A later route for the same target replaces the earlier one.
  for (auto& old : impl_->routes)
    if (old.method == r.method && old.path == r.path && old.query == r.query) {
      // The new route keeps the old one's place in the search order, and its served count starts
      // again at 0.
      old = std::move(r);
      return;
    }
  impl_->routes.push_back(std::move(r));
}

void ServicePeer::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->latency = latency;
}

std::vector<RecordedRequest> ServicePeer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

// Counts by path alone, whatever the method, query or answer.
size_t ServicePeer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  size_t n = 0;
  for (const auto& r : impl_->log)
    n += r.path == path;
  return n;
}

// A key is split at its first space into method and target; keys without a space are skipped. An
// empty array registers a route without scripts, which handle() passes over.
void ServicePeer::load_routes(const nlohmann::json& doc) {
  auto script_of = [](const nlohmann::json& s) {
    Script out;
    out.status = s.value("status", 200);
    // "json" wins over "body" when both are present.
    if (s.contains("json"))
      out.body = s["json"].dump();
    else
      out.body = s.value("body", std::string());
    out.content_type = s.value("contentType", std::string("application/json"));
    out.chunked = s.value("chunked", false);
    std::string fault = s.value("fault", std::string());
    if (fault == "stall")
      out.fault = Script::Fault::StallAfterHeaders;
    else if (fault == "silent")
      out.fault = Script::Fault::NeverAnswer;
    else if (fault == "cut")
      out.fault = Script::Fault::CutOff;
    return out;
  };
  for (const auto& [key, value] : doc.items()) {
    auto sp = key.find(' ');
    if (sp == std::string::npos)
      continue;
    std::vector<Script> scripts;
    if (value.is_array())
      for (const auto& s : value)
        scripts.push_back(script_of(s));
    else
      scripts.push_back(script_of(value));
    route(key.substr(0, sp), key.substr(sp + 1), std::move(scripts));
  }
}

} // namespace fake
