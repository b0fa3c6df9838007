// Private to the loopback backend: the split between the network side (the
// only Beast translation unit) and the application side, plus the request
// checks both agree on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/random.h"
#include "shell/engine.h"
#include "shell/loopback/loopback.h"
#include "shell/shell.h"

namespace shell::loopback {

// ---- Request checks ---------------------------------------------------------

// How long a connection may take to show the token in a whole request head.
// Clients send their first request as they connect, so this only ends peers
// that hold a connection place without one; it is far above what a busy
// machine takes to send a head, and far below the idle time of a page.
inline constexpr std::chrono::seconds kTokenDeadline{10};

// The token and the page nonces.
using brenvo::random_token;
// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

struct Target {
  std::string path;                         // percent-decoded
  std::string raw_path;                     // as sent, for the asset service's own decoding
  std::map<std::string, std::string> query; // percent-decoded; the first of a repeated key wins
};
// nullopt for a target that is not origin-form or has a broken %-escape.
std::optional<Target> parse_target(std::string_view target);
// "/t/TOKEN": where pages live, so that every file a page loads by a relative
// address shows the token too. Cookies are no place for it: a browser sends
// them to every port of 127.0.0.1.
std::string page_path(std::string_view token);
// What follows page_path(token) in raw_path ("/" at least); nullopt when
// raw_path is not under it.
std::optional<std::string> page_path_inner(std::string_view raw_path, std::string_view token);
// target with every pair of query key `key` left out (the rest as sent).
std::string without_query_key(std::string_view target, std::string_view key);
// Only our own address may embed or script us.
bool origin_allowed(std::string_view origin, unsigned short port);

// ---- The two sides ----------------------------------------------------------

// What the network side asks of the application side. Every method may be
// called from the network thread and answers through the Reply, possibly later.
class Host {
public:
  virtual ~Host() = default;
  // A page's message on its connection; see Engine::page_message.
  virtual void page_message(const PageMessage& msg, PageLink& page) = 0;
  virtual void press_tray(const std::string& id, Reply reply) = 0;
  virtual void request_close(const std::string& label, Reply reply) = 0;
  // path nullopt: the dialog is cancelled.
  virtual void answer_dialog(std::optional<std::string> path, Reply reply) = 0;
  virtual void describe(Reply reply) = 0;
  // The text of "/" when no assets are served.
  virtual std::string banner() const = 0;
};

// Where the pages come from: the function wins, then the table; with
// neither, "/" answers the banner.
struct Pages {
  std::function<std::optional<Asset>(const std::string&)> assets;
  const AssetTable* table = nullptr;
  std::string csp;
};

// ---- Pages (loopback.page.cpp) ------------------------------------------------

// The bridge core and the WebSocket transport that carries the token.
std::string bridge_script(std::string_view token);
// script as an inline <script nonce=...> ahead of the page's first script
// (else before </head>, else before <body>, else in front).
std::string inject_script(std::string html, std::string_view script, std::string_view nonce);
// resolve_asset with a fresh nonce; HTML answers carry the injected bridge.
Asset serve_page_asset(const AssetTable& table, const std::string& csp, std::string_view raw_path,
                       const std::string& token);

class Server {
public:
  virtual ~Server() = default;
  virtual unsigned short port() const = 0;
  // http://127.0.0.1:PORT/?token=TOKEN&control=CONTROL
  virtual std::string url() const = 0;
  // To every connection subscribed to event; safe from any thread.
  virtual void emit(const std::string& event, const ordered_json& payload) = 0;
  // Sends what is queued, closes every connection and joins the network thread.
  virtual void stop() = 0;
};

// Binds 127.0.0.1:port (0 = any free port) and serves on a thread of its own.
// Pages hold token; control is brenvo-ctl's alone. host must outlive the
// server's stop().
Result<std::unique_ptr<Server>> start_server(unsigned short port, const std::string& token,
                                             const std::string& control, Pages pages,
                                             Host& host);

// ---- Main loop --------------------------------------------------------------

// The main thread's queue of posted functions.
class MainLoop {
public:
  // Dropped once the loop has ended.
  void post(std::function<void()> fn);
  // Ends run() after the function now running; the first code wins.
  void exit(int code);
  // Runs posted functions until exit; returns the exit code.
  int run();

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool exiting_ = false;
  bool ended_ = false;
  int code_ = 0;
};

} // namespace shell::loopback
