// brenvo-ctl: a command-line client of the loopback shell host, for tests and
// development. Speaks the page protocol over the host's WebSocket.
//
//   brenvo-ctl --url URL [--label L] invoke NAME [JSON]
//   brenvo-ctl --url URL [--label L] invoke --bytes TEXT NAME
//   brenvo-ctl --url URL [--label L] listen EVENT... [--count N]
//   brenvo-ctl --url URL tray ID | close LABEL | dialog PATH | dialog --cancel | windows
//
// The URL carries both secrets, and a command line is open to every local
// user: --url-file FILE (the URL, or the host's "listening URL" line) or
// $BRENVO_URL keep it off the command line.
//
// Exit 0: answered; 1: the host answered with an error; 2: usage or connection failure.
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "shell/loopback/wire.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json; // keeps the host's member order in what we print
using Socket = websocket::stream<tcp::socket>;

constexpr const char* kUsage =
    "usage: brenvo-ctl --url URL [--label L] invoke NAME [JSON]\n"
    "       brenvo-ctl --url URL [--label L] invoke --bytes TEXT NAME\n"
    "       brenvo-ctl --url URL [--label L] listen EVENT... [--count N]\n"
    "       brenvo-ctl --url URL tray ID | close LABEL | dialog PATH | dialog --cancel | windows\n"
    "--url URL may be --url-file FILE (the URL or the host's listening line) or $BRENVO_URL.\n";

[[noreturn]] void fail(const std::string& text, int code = 2) {
  std::cerr << "brenvo-ctl: " << text << "\n";
  std::exit(code);
}

[[noreturn]] void usage(const std::string& text) {
  std::cerr << "brenvo-ctl: " << text << "\n" << kUsage;
  std::exit(2);
}

// The first line of path, without a leading "listening ".
std::string url_from_file(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line))
    fail("cannot read a URL from " + path);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  const std::string prefix = "listening ";
  if (line.compare(0, prefix.size(), prefix) == 0)
    line.erase(0, prefix.size());
  return line;
}

struct Address {
  std::string host;
  std::string port;
  std::string token;
  std::string control;
};

// http://HOST:PORT/?token=TOKEN&control=CONTROL, as the host's listening line
// gives it; without the control secret only commands and events are open.
Address parse_url(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0)
    usage("the URL must start with http://");
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || colon + 1 == authority.size())
    usage("the URL needs a port: " + url);
  Address a{authority.substr(0, colon), authority.substr(colon + 1), "", ""};
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    std::string query = rest.substr(q + 1);
    for (size_t start = 0; start <= query.size();) {
      size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? amp : amp - start);
      if (pair.compare(0, 6, "token=") == 0)
        a.token = pair.substr(6);
      else if (pair.compare(0, 8, "control=") == 0)
        a.control = pair.substr(8);
      if (amp == std::string::npos)
        break;
      start = amp + 1;
    }
  }
  return a;
}

bool closed_by_peer(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == beast::http::error::end_of_stream;
}

// A busy host is tried this many times, a little longer apart each time.
constexpr int kBusyAttempts = 20;

// What became of one handshake.
enum class Handshake { open, busy, refused };

// One attempt. A refusal is final; a host that is busy (it answers 503, or
// closes before answering when the places of connections that have not shown
// the token yet are all wanted) has run nothing: the handshake comes before
// any message, so it may be tried again.
Handshake try_connect(net::io_context& ioc, Socket& ws, const Address& a, const std::string& target,
                      std::string& why) {
  beast::error_code ec;
  tcp::resolver resolver(ws.get_executor());
  auto endpoints = resolver.resolve(a.host, a.port, ec);
  if (ec)
    fail("cannot resolve " + a.host + ": " + ec.message());
  net::connect(ws.next_layer(), endpoints, ec);
  if (ec)
    fail("cannot connect to " + a.host + ":" + a.port + ": " + ec.message());
  // The asynchronous handshake, run to completion: unlike the blocking one it
  // keeps a refusal's response, whose status is the useful part of the error.
  websocket::response_type res;
  ws.async_handshake(res, a.host + ":" + a.port, target, [&](beast::error_code e) { ec = e; });
  ioc.run();
  ioc.restart();
  if (!ec)
    return Handshake::open;
  if (ec == websocket::error::upgrade_declined) {
    std::string body = res.body();
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
      body.pop_back();
    why = "the host refused the connection: HTTP " + std::to_string(res.result_int()) + " " +
          std::string(res.reason()) + (body.empty() ? "" : " (" + body + ")");
    return res.result() == beast::http::status::service_unavailable ? Handshake::busy
                                                                    : Handshake::refused;
  }
  if (closed_by_peer(ec)) {
    why = "the host closed the connection before answering (it may have too many connections "
          "open)";
    return Handshake::busy;
  }
  fail("WebSocket handshake with " + a.host + ":" + a.port + " failed: " + ec.message());
}

Socket& connect(net::io_context& ioc, std::optional<Socket>& ws, const Address& a,
                const std::string& label) {
  std::string target = "/ws?token=" + a.token;
  if (!a.control.empty())
    target += "&control=" + a.control;
  if (!label.empty())
    target += "&label=" + brenvo::percent_encode(label);
  std::string why;
  for (int attempt = 1;; ++attempt) {
    ws.emplace(ioc); // a fresh stream for every attempt
    switch (try_connect(ioc, *ws, a, target, why)) {
    case Handshake::open:
      ws->text(true);
      // Answers are as large as the host sends them (an index of many MiB).
      ws->read_message_max(0);
      return *ws;
    case Handshake::refused:
      fail(why);
    case Handshake::busy:
      if (attempt >= kBusyAttempts)
        fail(why);
      break;
    }
    beast::error_code ignored;
    ws->next_layer().close(ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
}

void send(Socket& ws, const Json& msg) {
  beast::error_code ec;
  ws.write(net::buffer(shell::wire::dump(msg)), ec);
  if (ec)
    fail("cannot send: " + ec.message());
}

// The next message's text; nullopt once the host closed the connection.
std::optional<std::string> receive_text(Socket& ws) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws.read(buffer, ec);
  if (ec) {
    if (closed_by_peer(ec))
      return std::nullopt;
    fail("cannot read: " + ec.message());
  }
  return beast::buffers_to_string(buffer.data());
}

Json parse_message(std::string_view text) {
  Json msg = Json::parse(text.begin(), text.end(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object())
    fail("the host sent something that is not JSON");
  return msg;
}

// The next message; nullopt once the host closed the connection.
std::optional<Json> receive(Socket& ws) {
  auto text = receive_text(ws);
  if (!text)
    return std::nullopt;
  return parse_message(*text);
}

void print_text(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_line(const Json& value) { print_text(shell::wire::dump(value)); }

void close_quietly(Socket& ws) {
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
}

// One request, one answer: prints the value or the error value.
int request(Socket& ws, Json msg) {
  msg["id"] = 1;
  send(ws, msg);
  // The host's answer frame as it writes it; a value already printed as we
  // would print it goes out as it came, unparsed (a log is a megabyte).
  static constexpr std::string_view kOk = "{\"id\":1,\"ok\":true,\"value\":";
  static constexpr std::string_view kError = "{\"id\":1,\"ok\":false,\"error\":";
  while (auto text = receive_text(ws)) {
    const std::string_view frame(*text);
    for (const std::string_view head : {kOk, kError}) {
      if (!frame.starts_with(head) || !frame.ends_with('}'))
        continue;
      const std::string_view value = frame.substr(head.size(), frame.size() - head.size() - 1);
      if (!shell::wire::printed_as_dump(value))
        continue;
      print_text(value);
      close_quietly(ws);
      return head == kOk ? 0 : 1;
    }
    Json answer = parse_message(frame);
    if (!answer.contains("id") || answer["id"] != 1)
      continue; // an event or a stray answer
    bool ok = answer.value("ok", false);
    print_line(answer[ok ? "value" : "error"]); // a missing one reads as null
    close_quietly(ws);
    return ok ? 0 : 1;
  }
  fail("the host closed the connection before answering");
}

int listen(Socket& ws, const std::vector<std::string>& events, std::optional<long> count) {
  for (size_t i = 0; i < events.size(); ++i)
    send(ws, Json{{"id", i + 1}, {"cmd", "listen"}, {"event", events[i]}});
  std::vector<Json> early; // events that came before every ack was in
  size_t acked = 0;
  while (acked < events.size()) {
    auto msg = receive(ws);
    if (!msg)
      fail("the host closed the connection before subscribing");
    if (msg->contains("event")) {
      early.push_back(std::move(*msg));
      continue;
    }
    if (!msg->value("ok", false)) {
      print_line(msg->value("error", Json()));
      return 1;
    }
    ++acked;
  }
  std::cerr << "subscribed" << std::endl;
  long printed = 0;
  auto show = [&](const Json& msg) {
    print_line(
        Json{{"event", msg.value("event", Json())}, {"payload", msg.value("payload", Json())}});
    return count && ++printed >= *count;
  };
  for (const auto& msg : early)
    if (show(msg))
      return close_quietly(ws), 0;
  while (auto msg = receive(ws)) {
    if (!msg->contains("event"))
      continue;
    if (show(*msg))
      return close_quietly(ws), 0;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string url, label;
  size_t i = 0;
  for (; i < a.size() && a[i].compare(0, 2, "--") == 0; i += 2) {
    if (i + 1 >= a.size())
      usage(a[i] + " needs a value");
    if (a[i] == "--url")
      url = a[i + 1];
    else if (a[i] == "--url-file")
      url = url_from_file(a[i + 1]);
    else if (a[i] == "--label")
      label = a[i + 1];
    else
      usage("unknown option " + a[i]);
  }
  if (const char* env = std::getenv("BRENVO_URL"); url.empty() && env)
    url = env;
  if (url.empty())
    usage("--url, --url-file or $BRENVO_URL is required");
  if (i >= a.size())
    usage("no command given");
  const std::string verb = a[i];
  std::vector<std::string> rest(a.begin() + static_cast<long>(i) + 1, a.end());

  // Arguments are checked before connecting, so a usage error never reaches the host.
  Json msg;
  std::vector<std::string> events;
  std::optional<long> count;
  if (verb == "invoke") {
    msg["cmd"] = "invoke";
    if (!rest.empty() && rest[0] == "--bytes") {
      if (rest.size() != 3)
        usage("invoke --bytes TEXT NAME");
      msg["name"] = rest[2];
      msg["bytes"] = shell::wire::base64_encode(rest[1]);
    } else {
      if (rest.empty() || rest.size() > 2)
        usage("invoke NAME [JSON]");
      msg["name"] = rest[0];
      Json args = rest.size() == 2 ? Json::parse(rest[1], nullptr, false) : Json::object();
      if (args.is_discarded())
        usage("the arguments are not JSON: " + rest[1]);
      msg["args"] = std::move(args);
    }
  } else if (verb == "listen") {
    for (size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == "--count") {
        char* end = nullptr;
        long n = k + 1 < rest.size() ? std::strtol(rest[k + 1].c_str(), &end, 10) : 0;
        if (n <= 0 || !end || *end)
          usage("--count needs a positive number");
        count = n;
        ++k;
      } else {
        events.push_back(rest[k]);
      }
    }
    if (events.empty())
      usage("listen needs at least one event");
  } else if (verb == "tray" || verb == "close") {
    if (rest.size() != 1)
      usage(verb + (verb == "tray" ? " ID" : " LABEL"));
    msg = Json{{"cmd", verb}, {verb == "tray" ? "item" : "label", rest[0]}};
  } else if (verb == "dialog") {
    if (rest.size() != 1)
      usage("dialog PATH | dialog --cancel");
    msg = rest[0] == "--cancel" ? Json{{"cmd", "dialog"}, {"cancel", true}}
                                : Json{{"cmd", "dialog"}, {"path", rest[0]}};
  } else if (verb == "windows") {
    if (!rest.empty())
      usage("windows takes no arguments");
    msg = Json{{"cmd", "windows"}};
  } else {
    usage("unknown command " + verb);
  }

  net::io_context ioc;
  std::optional<Socket> stream;
  Socket& ws = connect(ioc, stream, parse_url(url), label);
  return verb == "listen" ? listen(ws, events, count) : request(ws, std::move(msg));
}
