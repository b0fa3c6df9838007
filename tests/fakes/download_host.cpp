/*
 * Serves files over raw sockets, so that it can break the HTTP rules in ways a server library
 * would not allow. An acceptor thread starts one worker per connection; serve() parses the request
 * head, records it and picks the route's next script, and answer() acts the script out and
 * returns, after which the worker closes the connection. Routes, records and the worker list are
 * shared under one mutex. The destructor raises a stop flag that ends waits and running transfers,
 * then joins the threads.
 */
#include "fakes/download_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fake {

namespace {

// send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// client that hung up into a false result instead of a SIGPIPE that would kill the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  // The cast matters: tolower() is undefined for negative values, which a plain char may hold.
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace

// The letters repeat every 26 bytes and shift by one more every 4093, so a piece written at the
// wrong offset is likely to change the content and not just the length. The same size gives the
// same body each time.
std::shared_ptr<const std::string> gguf_body(size_t n) {
  auto s = std::make_shared<std::string>(n, '\0');
  for (size_t i = 0; i < n; ++i)
    (*s)[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  // The marker overwrites the first bytes without changing the length: for n = 2 the body is GG,
  // for n = 0 it stays empty.
  s->replace(0, std::min<size_t>(4, n), std::string("GGUF").substr(0, std::min<size_t>(4, n)));
  return s;
}

struct DownloadHost::Impl {
  struct Route {
    std::shared_ptr<const std::string> body;
    std::vector<Serve> scripts;
    // Requests answered so far; it selects the script for the next one.
    size_t served = 0;
  };
  int listen_fd = -1;
  int port = 0;
  // Atomic because the accept and send loops read it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  std::map<std::string, Route> routes;
  std::vector<FileRequest> requests;
  std::vector<std::thread> workers;

  // Reads up to the blank line that ends the head and ignores any request body. A client that
  // closes before that leaves no record.
  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(head.substr(0, head.find("\r\n\r\n")));
    std::string line, method, target;
    std::getline(in, line);
    std::istringstream(line) >> method >> target;
    FileRequest req;
    req.path = target;
    while (std::getline(in, line)) {
      // getline() splits at LF and so leaves the CR of each line end in place.
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      // If the value is nothing but spaces, the search returns npos and the erase empties it.
      value.erase(0, value.find_first_not_of(' '));
      if (name == "range")
        req.range = value;
      else if (name == "accept")
        req.accept = value;
      else if (name == "user-agent")
        req.user_agent = value;
    }
    std::shared_ptr<const std::string> body;
    Serve s;
    {
      // Recording the request and taking its script under one lock means that parallel requests to
      // a route each use up their own script.
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(req);
      // The full target is tried first, so a route may be bound to one query string; otherwise the
      // query is cut off and the bare path looked up.
      auto it = routes.find(target);
      if (it == routes.end())
        it = routes.find(target.substr(0, target.find('?')));
      if (it != routes.end()) {
        auto& r = it->second;
        // The last script repeats: with two scripts, requests get the first, the second, the
        // second again. route() makes sure there is at least one, or size() - 1 would wrap.
        s = r.scripts[std::min(r.served, r.scripts.size() - 1)];
        ++r.served;
        // Sharing the body keeps it alive for this transfer even if route() replaces the entry
        // meanwhile.
        body = r.body;
      } else {
        s.mode = Serve::Mode::status;
        s.status = 404;
      }
    }
    answer(fd, req, s, body);
  }

  void answer(int fd, const FileRequest& req, const Serve& s,
              const std::shared_ptr<const std::string>& body) {
    using M = Serve::Mode;
    const std::string type =
        s.typeless ? "" : (s.mode == M::html_type ? "Content-Type: text/html; charset=utf-8\r\n"
                                                  : "Content-Type: application/octet-stream\r\n");
    // Lines passed in extra must bring their own CR LF, since they go straight into the head.
    auto status_only = [&](int code, const std::string& reason, const std::string& extra) {
      std::string text = reason + "\n";
      send_all(fd, "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra +
                       "Content-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n\r\n" + text);
    };
    // Not even a status line is sent; the connection stays open until the host is destroyed, which
    // tests a client's wait for the first byte.
    if (s.mode == M::silent) {
      std::unique_lock<std::mutex> lock(mu);
      stop_cv.wait(lock, [&] { return stopping.load(); });
      return;
    }
    if (s.mode == M::status) {
      status_only(s.status, s.status == 404 ? "Not Found" : "Failure", "");
      return;
    }
    if (s.mode == M::redirect) {
      status_only(s.status ? s.status : 302, "Found", "Location: " + s.location + "\r\n");
      return;
    }
    if (s.mode == M::html_type) {
      std::string page = "<html><body>Ошибка: файл не найден</body></html>";
      send_all(fd, "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " +
                       std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
      return;
    }
    // The body is null for an unknown path, but that case carries the status mode and has returned
    // above.
    const std::string& all = *body;
    const uint64_t total = all.size();
    uint64_t from = 0;
    std::string status = "200 OK", range_line;
    // These three modes answer 200 from the first byte even when a range was asked for.
    bool ranged = !req.range.empty() && s.mode != M::ignore_range && s.mode != M::no_length &&
                  s.mode != M::short_close;
    if (ranged && req.range.rfind("bytes=", 0) == 0) {
      // The number ends at the dash and an end position is ignored, so the answer runs to the last
      // byte. For a body of 100 bytes, bytes=40- gives Content-Range 40-99/100 and a length of 60;
      // bytes=100- gives 416.
      uint64_t n = std::stoull(req.range.substr(6));
      if (s.mode == M::wrong_start) {
        // Still answered as 206, with a Content-Range that admits to starting at 0, so a client
        // that appends without checking it would spoil its file.
        n = 0;
      } else if (n >= total) {
        status_only(416, "Range Not Satisfiable",
                    "Content-Range: bytes */" + std::to_string(total) + "\r\n");
        return;
      }
      from = n;
      status = "206 Partial Content";
      range_line = "Content-Range: bytes " + std::to_string(from) + "-" +
                   std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n";
    }
    // In these two modes only the close marks the end of the body, so a client can't tell a short
    // answer from a full one by the length.
    const bool length = s.mode != M::no_length && s.mode != M::short_close;
    std::string headers = "HTTP/1.1 " + status + "\r\n" + type + range_line;
    if (length)
      headers += "Content-Length: " + std::to_string(total - from) + "\r\n";
    headers += "Connection: close\r\n\r\n";
    if (!send_all(fd, headers))
      return;
    uint64_t end = total;
    if (s.mode == M::cut || s.mode == M::short_close || s.mode == M::stall)
      end = std::min(total, from + s.after);
    // The pause comes after each piece, so a dripping transfer uses small ones to spread the delay
    // over the body.
    const size_t piece = s.drip.count() > 0 ? 64 * 1024 : 4 * 1024 * 1024;
    // Checking the flag on each piece keeps a long drip from holding up the destructor.
    for (uint64_t at = from; at < end && !stopping;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece, end - at));
      if (!send_all(fd, std::string_view(all).substr(at, n)))
        return;
      at += n;
      if (s.drip.count() > 0)
        std::this_thread::sleep_for(s.drip);
    }
    if (s.mode == M::stall) {
      std::unique_lock<std::mutex> lock(mu);
      stop_cv.wait(lock, [&] { return stopping.load(); });
    }
    // cut: the connection closes with the length unfulfilled.
  }
};

DownloadHost::DownloadHost() : impl_(std::make_unique<Impl>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname() reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0)
      ::close(fd);
    // Leaves the port at 0 and starts no thread, which running() reports as false.
    return;
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] {
    while (!impl_->stopping) {
      pollfd p{impl_->listen_fd, POLLIN, 0};
      // The timeout of 100 ms bounds how long the loop can take to notice the stop flag when
      // nobody connects.
      if (::poll(&p, 1, 100) <= 0)
        continue;
      int c = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      std::lock_guard<std::mutex> lock(impl_->mu);
      // A thread for each connection, so that one held open by silent or stall does not block the
      // others.
      impl_->workers.emplace_back([this, c] {
        impl_->serve(c);
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
      });
    }
  });
}

// The order matters. The flag is set under the mutex so that no waiter misses the wake-up, and the
// acceptor is joined first so that no worker can be added after the list is taken.
DownloadHost::~DownloadHost() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  if (impl_->acceptor.joinable())
    impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Swapped out so that the joins run without the mutex, which workers still need in serve() and
    // when they wake from a wait; joining under the lock would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers)
    t.join();
  if (impl_->listen_fd >= 0)
    ::close(impl_->listen_fd);
}

bool DownloadHost::running() const { return impl_->port > 0; }
int DownloadHost::port() const { return impl_->port; }
std::string DownloadHost::root() const { return "http://127.0.0.1:" + std::to_string(port()); }

void DownloadHost::route(const std::string& path, std::shared_ptr<const std::string> body,
                         std::vector<Serve> scripts) {
  if (scripts.empty())
    scripts.push_back(Serve{});
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Setting a path again replaces its body and starts its scripts from the first.
  impl_->routes[path] = Impl::Route{std::move(body), std::move(scripts), 0};
}

std::vector<FileRequest> DownloadHost::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// Expects an object that maps each path to an entry with either file or size, and optionally
// serve, a list of scripts. For example, a size of 1000 with the modes cut and normal breaks off
// the first download and completes the next.
void DownloadHost::load_routes(const nlohmann::json& doc) {
  static const std::map<std::string, Serve::Mode> kModes = {
      {"normal", Serve::Mode::normal},       {"ignore_range", Serve::Mode::ignore_range},
      {"html_type", Serve::Mode::html_type}, {"status", Serve::Mode::status},
      {"no_length", Serve::Mode::no_length}, {"cut", Serve::Mode::cut},
      {"short_close", Serve::Mode::short_close}, {"stall", Serve::Mode::stall},
      {"redirect", Serve::Mode::redirect},   {"wrong_start", Serve::Mode::wrong_start},
      {"silent", Serve::Mode::silent},
  };
  for (const auto& [path, entry] : doc.items()) {
    std::shared_ptr<const std::string> body;
    // The file wins if size is given as well. It is read whole now, so later changes on disk don't
    // show.
    if (entry.contains("file")) {
      std::ifstream in(entry["file"].get<std::string>(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      body = std::make_shared<const std::string>(ss.str());
    } else {
      body = gguf_body(entry.value("size", size_t{0}));
    }
    std::vector<Serve> scripts;
    // Without a list, no script is made here and route() adds one default script.
    for (const auto& j : entry.value("serve", nlohmann::json::array())) {
      Serve s;
      // at() throws on an unknown mode name, so a typo stops the load instead of passing as
      // normal.
      s.mode = kModes.at(j.value("mode", std::string("normal")));
      s.status = j.value("status", 0);
      s.after = j.value("after", uint64_t{0});
      s.location = j.value("location", std::string());
      s.typeless = j.value("typeless", false);
      s.drip = std::chrono::milliseconds(j.value("dripMs", 0));
      scripts.push_back(s);
    }
    route(path, std::move(body), std::move(scripts));
  }
}

} // namespace fake
