// The network side of the loopback shell: HTTP for pages, a WebSocket per
// page for commands and events. The only translation unit of the host that
// includes Beast; it runs on one thread, so session state needs no locks and
// answers leave in the order they were given.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "shell/loopback/internal.h"
#include "shell/loopback/wire.h"

namespace shell::loopback {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Windows here are state only: nothing to drag.
constexpr Builtin kSocketBuiltins[] = {kListen, kUnlisten};

constexpr std::size_t kMaxRequestBody = 1 << 20;
constexpr std::size_t kMaxMessage = 64u << 20; // raw-bytes payloads can be images
constexpr auto kHttpIdle = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::seconds(2);
// Every page, brenvo-ctl call and WebSocket together; far below the usual
// descriptor limit, so idle peers cannot starve the rest of the program.
// Connections that have not shown the token yet share a few places of their
// own: anyone on the machine can open those, so a newcomer takes the place of
// the one that has waited longest, and a client with the token, which sends
// its head at once, always finds a place.
constexpr int kMaxConnections = 256;
constexpr int kStrangerPlaces = 32;
constexpr int kTrustedPlaces = kMaxConnections - kStrangerPlaces;
// Out of descriptors: accepting again at once would only fail again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Answers and events waiting for a peer that does not read. One frame of any
// size is always taken, so a single large answer still goes out.
constexpr std::size_t kMaxQueued = 64u << 20;
constexpr std::size_t kJoinBelow = 64u << 10;
// A quiet page is pinged after this long, and dropped when it stays silent as long again.
constexpr auto kWsQuiet = std::chrono::seconds(150);
constexpr auto kWsHandshake = std::chrono::seconds(30);

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// The head of a server's text frame of n bytes: unmasked, one fragment, the
// shortest length form.
std::string ws_head(std::size_t n) {
  std::string head;
  head += '\x81';
  const int width = n < 126 ? 0 : n < 65536 ? 2 : 8;
  head += static_cast<char>(width == 0 ? n : width == 2 ? 126 : 127);
  for (int shift = 8 * width - 8; shift >= 0; shift -= 8)
    head += static_cast<char>((n >> shift) & 0xff);
  return head;
}

std::string ws_frame(std::string_view text) {
  std::string frame = ws_head(text.size());
  frame.reserve(frame.size() + text.size());
  frame += text;
  return frame;
}

// The sending side of one WebSocket, shared by the network thread and every
// Reply sink. Frames are written straight from the thread that answers while
// nothing is queued, so an answer given on the main loop goes out without a
// hop through the network thread; what the kernel does not take at once is
// queued and finished by the network thread. The socket is closed only here,
// under the lock, so a sender never writes to a descriptor that was reused.
class Outlet : public std::enable_shared_from_this<Outlet> {
public:
  explicit Outlet(tcp::socket socket) : socket_(std::move(socket)) {}

  tcp::socket& socket() { return socket_; }

  // A whole frame; dropped once the connection is sealed or closed. Past the
  // unread bound the connection is dropped (one frame of any size is taken).
  void send_frame(std::string frame) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_ || sealed_)
      return;
    if (!out_.empty() && queued_ + frame.size() > kMaxQueued)
      return drop_locked();
    push_locked(std::move(frame));
  }

  // Bytes of the stream's own (close, pong, ping); they pass the seal, not
  // the bound: a peer that sends pings and reads nothing is dropped as one
  // that leaves answers unread.
  bool send_raw(std::string bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_)
      return false;
    if (!out_.empty() && queued_ + bytes.size() > kMaxQueued) {
      drop_locked();
      return false;
    }
    push_locked(std::move(bytes));
    return true;
  }

  // No more answers or events: what follows is the close.
  void seal() {
    std::lock_guard<std::mutex> lock(mu_);
    sealed_ = true;
  }

  // Runs fn on the network thread once everything queued has gone out (or
  // the connection is gone).
  void when_drained(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    if (out_.empty() || !open_) {
      lock.unlock();
      net::post(socket_.get_executor(), std::move(fn));
      return;
    }
    drained_ = std::move(fn);
  }

  // What is already in the kernel still goes out; the rest is let go, and the
  // pending read ends. Any thread.
  void drop() {
    std::lock_guard<std::mutex> lock(mu_);
    drop_locked();
  }

  // Network thread only.
  void close() {
    std::function<void()> drained;
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = false;
      clear_locked();
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      socket_.close(ignored);
      drained = std::move(drained_);
    }
    if (drained)
      drained();
  }

private:
  void push_locked(std::string bytes) {
    if (out_.empty() && !waiting_) {
      std::size_t n = write_locked(bytes);
      if (n == bytes.size() || !open_)
        return;
      offset_ = n;
    }
    queued_ += bytes.size();
    // Small frames (pongs of a few bytes) join the last one queued, so the
    // bound on bytes is a bound on the memory they take too.
    if (!out_.empty() && out_.back().size() < kJoinBelow && bytes.size() < kJoinBelow)
      out_.back() += bytes;
    else
      out_.push_back(std::move(bytes));
    if (!waiting_)
      wait_locked();
  }

  // What the kernel took without blocking; a broken peer drops the connection.
  std::size_t write_locked(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(socket_.native_handle(), bytes.data() + done, bytes.size() - done,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      drop_locked();
      break;
    }
    return done;
  }

  void wait_locked() {
    waiting_ = true;
    // Posted, never run inline: the caller holds the lock, and asio's socket
    // state is the network thread's alone.
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      std::unique_lock<std::mutex> lock(self->mu_);
      if (self->open_) {
        self->socket_.async_wait(tcp::socket::wait_write,
                                 [self](beast::error_code ec) { self->on_writable(ec); });
        return;
      }
      self->waiting_ = false;
      auto drained = std::move(self->drained_);
      lock.unlock();
      if (drained)
        drained();
    });
  }

  void on_writable(beast::error_code ec) {
    std::function<void()> drained;
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting_ = false;
      if (ec || !open_) {
        clear_locked();
      } else {
        while (!out_.empty() && open_) {
          std::string_view rest(out_.front());
          rest.remove_prefix(offset_);
          std::size_t n = write_locked(rest);
          if (n < rest.size()) {
            offset_ += n;
            break;
          }
          queued_ -= out_.front().size();
          out_.pop_front();
          offset_ = 0;
        }
        if (!out_.empty() && open_)
          wait_locked();
      }
      if (out_.empty() || !open_)
        drained = std::move(drained_);
    }
    if (drained)
      drained();
  }

  void drop_locked() {
    if (!open_)
      return;
    open_ = false;
    clear_locked();
    // Not close(): the network thread may be reading this socket right now.
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

  void clear_locked() {
    std::deque<std::string>().swap(out_);
    queued_ = 0;
    offset_ = 0;
  }

  std::mutex mu_;
  tcp::socket socket_;
  std::deque<std::string> out_;
  std::size_t offset_ = 0; // of out_.front() already sent
  std::size_t queued_ = 0;
  bool open_ = true;
  bool sealed_ = false;
  bool waiting_ = false;
  std::function<void()> drained_;
};

// The stream under the WebSocket: reads from the socket, and hands what the
// WebSocket writes (close, pong) to the outlet whole, in turn with the answers.
class OutletStream {
public:
  using executor_type = tcp::socket::executor_type;

  explicit OutletStream(std::shared_ptr<Outlet> outlet) : outlet_(std::move(outlet)) {}

  executor_type get_executor() { return outlet_->socket().get_executor(); }
  Outlet& outlet() { return *outlet_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    outlet_->socket().async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    std::string bytes(net::buffer_size(buffers), '\0');
    net::buffer_copy(net::buffer(bytes), buffers);
    const std::size_t n = bytes.size();
    beast::error_code ec;
    if (!outlet_->send_raw(std::move(bytes)))
      ec = net::error::broken_pipe;
    net::post(get_executor(),
              beast::bind_front_handler(std::forward<Handler>(handler), ec, ec ? 0 : n));
  }

private:
  std::shared_ptr<Outlet> outlet_;
};

// The WebSocket's teardown: the close frame and what is queued before it go
// out first.
template <class Handler>
void async_teardown(beast::role_type, OutletStream& stream, Handler&& handler) {
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  auto outlet = stream.outlet().shared_from_this();
  outlet->when_drained([outlet, h] {
    outlet->close();
    (*h)(beast::error_code{});
  });
}

void beast_close_socket(OutletStream& stream) { stream.outlet().close(); }

class WsSession;
class HttpSession;

// Shared by the network thread and every Reply sink, which may outlive the
// server: once the network is gone (ioc == nullptr) answers are dropped.
struct Shared {
  unsigned short port = 0;
  std::string token;
  // Test control (tray, close, dialog, windows): brenvo-ctl's own secret, never
  // handed to a page.
  std::string control;
  Pages page_source;
  Host* host = nullptr;

  std::mutex mu;
  net::io_context* ioc = nullptr;

  // Network thread only.
  bool stopping = false;
  uint64_t next_id = 1;
  int strangers = 0; // connections that have not shown the token yet
  int trusted = 0;
  std::map<uint64_t, std::weak_ptr<WsSession>> sockets;
  std::map<uint64_t, std::weak_ptr<HttpSession>> pages;
  std::map<uint64_t, std::weak_ptr<HttpSession>> waiting; // the strangers, oldest first

  void dispatch(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu);
    if (ioc)
      net::post(*ioc, std::move(fn));
  }
};

// Holds one of the host's connection places while a connection lives, whether
// it is still HTTP or became a WebSocket: a stranger's place until it shows
// the token, then one of the trusted places. Network thread only.
class Slot {
public:
  explicit Slot(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    ++shared_->strangers;
  }
  Slot(Slot&& other) noexcept : shared_(std::move(other.shared_)), trusted_(other.trusted_) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (shared_)
      --(trusted_ ? shared_->trusted : shared_->strangers);
  }

  // Moves to a trusted place; false when all of them are taken.
  bool trust() {
    if (trusted_)
      return true;
    if (shared_->trusted >= kTrustedPlaces)
      return false;
    --shared_->strangers;
    ++shared_->trusted;
    trusted_ = true;
    return true;
  }

private:
  std::shared_ptr<Shared> shared_;
  bool trusted_ = false;
};

// A call whose every Reply copy is dropped unanswered still gets an error, so
// a page never waits forever. Sent from the answering thread; once the network
// is gone (ioc == nullptr) the answer is dropped.
Reply make_reply(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Outlet>& outlet,
                 json id, std::string what) {
  return page_reply(std::move(what), [shared, weak = std::weak_ptr<Outlet>(outlet),
                                      id = std::move(id)](bool ok, std::string&& value) {
    // The frame's head and the answer in one buffer: one copy of the value.
    std::string frame = answer_frame(ok, value, &id, ws_head);
    value = std::string();
    std::lock_guard<std::mutex> lock(shared->mu);
    if (!shared->ioc)
      return;
    if (auto o = weak.lock())
      o->send_frame(std::move(frame));
  });
}

// ---- Request checks -----------------------------------------------------------

struct Admission {
  http::status refusal = http::status::ok; // ok: admitted
  std::string reason;
  bool by_query = false; // the token came in the query, not in the page path
  bool control = false;  // brenvo-ctl's secret, from a client that is no browser page
  Target target;         // by the page path: what follows it
};

// A request shows the token in its query (brenvo-ctl, the bridge's socket, the
// listening address) or as the first segment under /t/ (a page and every file
// it loads by a relative address). Never in a cookie: browsers send those to
// every port of the host.
Admission admit(const Request& req, const Shared& sh) {
  Admission a;
  auto target = parse_target(sv(req.target()));
  if (!target)
    return {http::status::bad_request, "bad request target", false, false, {}};
  a.target = std::move(*target);
  auto origin = req.find(http::field::origin);
  if (origin != req.end() && !origin_allowed(sv(origin->value()), sh.port))
    return {http::status::forbidden, "foreign origin", false, false, {}};
  // Browsers name the page's origin on every WebSocket they open; brenvo-ctl
  // sends none.
  auto c = a.target.query.find("control");
  a.control = c != a.target.query.end() && origin == req.end() && same_secret(c->second, sh.control);
  if (auto inner = page_path_inner(a.target.raw_path, sh.token)) {
    auto path = brenvo::percent_decode(*inner, false);
    if (!path)
      return {http::status::bad_request, "bad request target", false, false, {}};
    a.target.raw_path = std::move(*inner);
    a.target.path = std::move(*path);
    return a;
  }
  auto q = a.target.query.find("token");
  if (q != a.target.query.end() && same_secret(q->second, sh.token)) {
    a.by_query = true;
    return a;
  }
  return {http::status::forbidden, "missing or wrong token", false, false, {}};
}

Response text_response(const Request& req, http::status status, std::string text) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "SAMEORIGIN");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive() && status != http::status::forbidden &&
                 status != http::status::bad_request);
  res.body() = std::move(text) + "\n";
  res.prepare_payload();
  return res;
}

Response serve(const Request& req, const Admission& a, const Shared& sh) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = text_response(req, http::status::method_not_allowed, "method not allowed");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  // The page's address keeps no control secret its scripts could read, and a
  // page opened by the token in its query moves under its page path, where
  // its relative addresses carry the token: the query then keeps it no more
  // (it would stay in the history and in what the page's scripts read).
  auto move_on = [&] {
    auto res = text_response(req, http::status::see_other, "see other");
    std::string rest = without_query_key(sv(req.target()), "control");
    if (a.by_query)
      rest = page_path(sh.token) + without_query_key(rest, "token");
    res.set(http::field::location, rest);
    return res;
  };
  if (a.target.query.count("control"))
    return move_on();
  Response res;
  if (sh.page_source.assets || sh.page_source.table) {
    std::optional<Asset> asset;
    try {
      if (sh.page_source.assets)
        asset = sh.page_source.assets(a.target.path);
      else
        asset = serve_page_asset(*sh.page_source.table, sh.page_source.csp, a.target.raw_path,
                                 sh.token);
    } catch (const std::exception& e) {
      return text_response(req, http::status::internal_server_error, e.what());
    }
    if (!asset)
      return text_response(req, http::status::not_found, "not found");
    if (asset->status != 200)
      return text_response(req, static_cast<http::status>(asset->status), asset->body);
    if (a.by_query && asset->mime.rfind("text/html", 0) == 0)
      return move_on();
    res = Response{http::status::ok, req.version()};
    res.set("X-Content-Type-Options", "nosniff");
    // Another port of 127.0.0.1 is another origin: it must not frame and drive us.
    res.set("X-Frame-Options", "SAMEORIGIN");
    // The token is in every page's path: no address of ours goes out as a referrer.
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::content_type, asset->mime);
    for (const auto& [name, value] : asset->headers)
      res.insert(name, value);
    res.body() = std::move(asset->body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
  } else {
    if (a.target.path != "/")
      return text_response(req, http::status::not_found, "not found");
    res = text_response(req, http::status::ok, sh.host->banner());
  }
  if (req.method() == http::verb::head) {
    // The length stays that of the body a GET would get.
    res.body().clear();
  }
  return res;
}

// ---- WebSocket ------------------------------------------------------------------

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
  WsSession(tcp::socket socket, std::shared_ptr<Shared> shared, Slot slot, std::string label,
            bool control)
      : outlet_(std::make_shared<Outlet>(std::move(socket))), ws_(outlet_),
        shared_(std::move(shared)), slot_(std::move(slot)), label_(std::move(label)),
        control_(control), quiet_(outlet_->socket().get_executor()) {}

  void run(Request req) {
    req_ = std::move(req);
    // Only the handshake is timed by the stream: re-arming a timer per message
    // costs every call, so quiet is watched per connection (watch_quiet).
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWsHandshake;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessage);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = true; });
    ws_.async_accept(req_,
                     [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  bool subscribed(const std::string& event) const { return events_.count(event) != 0; }

  void send(std::string frame) {
    if (!open_ || close_sent_)
      return;
    outlet_->send_frame(ws_frame(frame));
  }

  // Lets queued frames go out, then closes.
  void shutdown() {
    if (open_)
      close();
  }

private:
  void on_accept(beast::error_code ec) {
    if (ec)
      return;
    if (shared_->stopping) {
      open_ = true;
      close();
      return;
    }
    id_ = shared_->next_id++;
    shared_->sockets[id_] = weak_from_this();
    open_ = true;
    watch_quiet();
    read();
  }

  // Pings keep a quiet page connected; only a peer that stops answering them
  // is dropped. One timer per connection, armed once per quiet period.
  void watch_quiet() {
    quiet_.expires_after(kWsQuiet);
    quiet_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->open_)
        return;
      if (self->heard_) {
        self->heard_ = false;
        self->pinged_ = false;
      } else if (!self->pinged_) {
        self->pinged_ = true;
        self->outlet_->send_raw(std::string("\x89\x00", 2));
      } else {
        return self->outlet_->drop();
      }
      self->watch_quiet();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      gone_->store(true);
      open_ = false;
      quiet_.cancel();
      shared_->sockets.erase(id_);
      outlet_->close();
      return;
    }
    heard_ = true;
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!ws_.got_text()) {
      make_reply(shared_, outlet_, nullptr, "message").reject_text("text frames only");
    } else {
      try {
        handle(text);
      } catch (const std::exception& e) {
        make_reply(shared_, outlet_, PageMessage::id_of(text), "message").reject_text(e.what());
      }
    }
    read();
  }

  void handle(const std::string& text) {
    auto msg = PageMessage::parse(text);
    if (!msg) {
      make_reply(shared_, outlet_, PageMessage::id_of(text), "message").reject_text(msg.error());
      return;
    }
    SocketLink link(*this, msg->has("id") ? msg->value().at("id") : json(nullptr));
    shared_->host->page_message(*msg, link);
  }

  // One message's view of this connection for the engine, plus the test verbs.
  class SocketLink final : public PageLink {
  public:
    SocketLink(WsSession& session, json id) : s_(session), id_(std::move(id)) {}

    const std::string& label() const override { return s_.label_; }
    // Every admitted connection is of our own origin or of no page at all (a
    // foreign Origin never gets this far), so the label decides.
    bool local_page() const override { return true; }
    std::span<const Builtin> builtins() const override { return kSocketBuiltins; }
    // Made only where an answer is given: a Reply dropped unanswered sends an error.
    Reply reply(const std::string& what) override {
      return make_reply(s_.shared_, s_.outlet_, id_, what);
    }
    Result<std::optional<std::string>> bytes(const PageMessage& msg) override {
      if (!msg.has("bytes"))
        return std::optional<std::string>();
      auto encoded = msg.text("bytes");
      auto raw = encoded ? wire::base64_decode(*encoded) : std::nullopt;
      if (!raw)
        return brenvo::err("bytes is not Base64 text");
      return raw;
    }
    std::set<std::string>& events() override { return s_.events_; }
    PageGone gone() const override { return s_.gone_; }

    // Test clients press tray items, ask windows to close, answer dialogs
    // and read the windows' state.
    bool own_verb(const PageMessage& msg, const std::string& cmd) override {
      if (cmd != "tray" && cmd != "close" && cmd != "dialog" && cmd != "windows")
        return false;
      if (!s_.control_)
        reply(cmd).reject_text(cmd + " is only for brenvo-ctl connections");
      else
        test_verb(msg, cmd);
      return true;
    }

  private:
    void test_verb(const PageMessage& msg, const std::string& cmd) {
      Host& host = *s_.shared_->host;
      auto missing = [&](const char* key) { reply(cmd).reject_text(needs_text(cmd, key)); };
      if (cmd == "tray") {
        auto item = msg.text("item");
        if (!item)
          return missing("item");
        host.press_tray(*item, reply(cmd));
      } else if (cmd == "close") {
        auto label = msg.text("label");
        if (!label)
          return missing("label");
        host.request_close(*label, reply(cmd));
      } else if (cmd == "dialog") {
        if (msg.has("cancel") && msg.value().at("cancel") == true)
          return host.answer_dialog(std::nullopt, reply(cmd));
        auto path = msg.text("path");
        if (!path)
          return missing("path");
        host.answer_dialog(std::move(*path), reply(cmd));
      } else {
        host.describe(reply(cmd));
      }
    }

    WsSession& s_;
    json id_;
  };

  void close() {
    if (close_sent_)
      return;
    close_sent_ = true;
    gone_->store(true);
    quiet_.cancel();
    // Answers given from now on are dropped; those queued go out before the close frame.
    outlet_->seal();
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) { self->outlet_->close(); });
  }

  std::shared_ptr<Outlet> outlet_;
  websocket::stream<OutletStream> ws_;
  std::shared_ptr<Shared> shared_;
  Slot slot_;
  std::string label_;
  bool control_ = false;
  net::steady_timer quiet_;
  Request req_;
  beast::flat_buffer buffer_;
  uint64_t id_ = 0;
  std::set<std::string> events_;
  // Work queued for this page is dropped once it is set.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  bool open_ = false;
  bool close_sent_ = false;
  bool heard_ = false;
  bool pinged_ = false;
};

// ---- HTTP -----------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(shared), slot_(std::move(shared)) {}

  void start() {
    id_ = shared_->next_id++;
    shared_->pages[id_] = weak_from_this();
    shared_->waiting[id_] = weak_from_this();
    read();
  }

  // A stranger's place is wanted by a newcomer: told so, if it can take it
  // at once, and closed.
  void evict() {
    static const std::string kBusy = [] {
      const std::string body = "too many connections without the token\n";
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    if (!writing_)
      (void)::send(stream_.socket().native_handle(), kBusy.data(), kBusy.size(),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
    close();
  }

  void shutdown() {
    stopping_ = true;
    if (!writing_)
      close();
  }

private:
  // The head comes first and is checked before any body is read: a request
  // without the token costs its head, never its body. A connection that has
  // not shown the token yet gets kTokenDeadline for a whole head, however it
  // trickles in; one that has is an idle page, kept as long as kHttpIdle.
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(shown_token_ ? kHttpIdle : kTokenDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    // A head announcing a body past the bound is whole, its fields parsed.
    const bool too_large = ec == http::error::body_limit;
    if ((ec && !too_large) || !slot_) // !slot_: closed meanwhile
      return close();
    admission_ = admit(parser_->get(), *shared_);
    if (admission_.refusal == http::status::ok && !slot_->trust())
      admission_ = {http::status::service_unavailable, "too many connections", false, false, {}};
    else if (admission_.refusal == http::status::ok)
      shared_->waiting.erase(id_);
    if (admission_.refusal == http::status::ok && too_large)
      admission_ = {http::status::payload_too_large, "request body too large", false, false, {}};
    if (admission_.refusal != http::status::ok) {
      Response res = text_response(parser_->get(), admission_.refusal, admission_.reason);
      res.keep_alive(false); // the unread body, if any, goes with the connection
      return respond(std::move(res));
    }
    shown_token_ = true;
    stream_.expires_after(kHttpIdle);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (!slot_) // closed meanwhile
      return close();
    if (ec == http::error::body_limit) { // chunks past the bound
      Response res =
          text_response(parser_->get(), http::status::payload_too_large, "request body too large");
      res.keep_alive(false);
      return respond(std::move(res));
    }
    if (ec)
      return close();
    Request req = parser_->release();
    const Admission& a = admission_;
    if (websocket::is_upgrade(req)) {
      if (a.target.path != "/ws")
        return respond(text_response(req, http::status::not_found, "not found"));
      auto label = a.target.query.find("label");
      std::string name =
          label == a.target.query.end() || label->second.empty() ? "main" : label->second;
      shared_->pages.erase(id_);
      std::make_shared<WsSession>(stream_.release_socket(), shared_, std::move(*slot_),
                                  std::move(name), a.control)
          ->run(std::move(req));
      slot_.reset();
      return;
    }
    respond(serve(req, a, *shared_));
  }

  void respond(Response res) {
    auto sp = std::make_shared<Response>(std::move(res));
    writing_ = true;
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec || sp->need_eof() || self->stopping_)
                          return self->close();
                        self->read();
                      });
  }

  void close() {
    shared_->pages.erase(id_);
    shared_->waiting.erase(id_);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
    // The place is free at once, not when the last handler lets go.
    slot_.reset();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  std::optional<Slot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Admission admission_;
  uint64_t id_ = 0;
  bool shown_token_ = false;
  bool writing_ = false;
  bool stopping_ = false;
};

// ---- Server -------------------------------------------------------------------

class ServerImpl final : public Server {
public:
  explicit ServerImpl(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)), acceptor_(ioc_) {}

  ~ServerImpl() override { stop(); }

  Status bind(unsigned short port) {
    beast::error_code ec;
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec)
      acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
      acceptor_.bind(ep, ec);
    if (!ec)
      acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      return brenvo::err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                         ec.message());
    shared_->port = acceptor_.local_endpoint().port();
    return {};
  }

  void start() {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->ioc = &ioc_;
    }
    accept();
    done_ = finished_.get_future();
    thread_ = std::thread([this] {
      ioc_.run();
      finished_.set_value();
    });
  }

  unsigned short port() const override { return shared_->port; }
  std::string url() const override {
    return "http://127.0.0.1:" + std::to_string(shared_->port) + "/?token=" + shared_->token +
           "&control=" + shared_->control;
  }

  void emit(const std::string& event, const ordered_json& payload) override {
    std::string frame =
        "{\"event\":" + wire::dump(json(event)) + ",\"payload\":" + wire::dump(payload) + "}";
    shared_->dispatch([sh = shared_, event, frame = std::move(frame)] {
      for (auto& [id, weak] : sh->sockets)
        if (auto s = weak.lock(); s && s->subscribed(event))
          s->send(frame);
    });
  }

  void stop() override {
    if (!thread_.joinable())
      return;
    shared_->dispatch([this] {
      shared_->stopping = true;
      beast::error_code ignored;
      acceptor_.close(ignored);
      backoff_.cancel();
      // Copies: closing a session erases it from these maps.
      auto sockets = shared_->sockets;
      auto pages = shared_->pages;
      for (auto& [id, weak] : sockets)
        if (auto s = weak.lock())
          s->shutdown();
      for (auto& [id, weak] : pages)
        if (auto s = weak.lock())
          s->shutdown();
    });
    // Peers get a moment to take their last answers and the close frame.
    if (done_.wait_for(kStopGrace) != std::future_status::ready)
      ioc_.stop();
    thread_.join();
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->ioc = nullptr;
  }

private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor_.is_open())
        return;
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::no_memory || ec.value() == ENFILE) {
        backoff_.expires_after(kAcceptBackoff);
        backoff_.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec && acceptor_.is_open())
            accept();
        });
        return;
      }
      if (!ec) {
        make_room_for_a_stranger();
        std::make_shared<HttpSession>(std::move(socket), shared_)->start();
      }
      accept();
    });
  }

  // The stranger that has waited longest gives its place to the newcomer.
  void make_room_for_a_stranger() {
    while (shared_->strangers >= kStrangerPlaces && !shared_->waiting.empty()) {
      auto oldest = shared_->waiting.begin()->second.lock();
      shared_->waiting.erase(shared_->waiting.begin());
      if (oldest)
        oldest->evict();
    }
  }

  std::shared_ptr<Shared> shared_;
  net::io_context ioc_{1};
  tcp::acceptor acceptor_;
  net::steady_timer backoff_{ioc_};
  std::thread thread_;
  std::promise<void> finished_;
  std::future<void> done_;
};

} // namespace

Result<std::unique_ptr<Server>> start_server(unsigned short port, const std::string& token,
                                             const std::string& control, Pages pages,
                                             Host& host) {
  auto shared = std::make_shared<Shared>();
  shared->token = token;
  shared->control = control;
  shared->page_source = std::move(pages);
  shared->host = &host;
  auto server = std::make_unique<ServerImpl>(shared);
  if (auto st = server->bind(port); !st)
    return brenvo::err(st.error());
  server->start();
  return std::unique_ptr<Server>(std::move(server));
}

} // namespace shell::loopback
