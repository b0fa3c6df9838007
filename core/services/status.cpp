/*
 * Answers the server_status command with player counts, a round-trip time and an up flag. The ping
 * is measured first, by two timed TCP connects and, if both fail, one run of the system ping; the
 * counts are then fetched over HTTP and read from a JSON document. Either result alone is enough
 * to report the server as up. Failures travel as empty optionals rather than errors, so a partial
 * answer is still an answer. The steps run one after another and block the caller, so their
 * time-outs add up.
 */
#include "core/services/status.h"
#include "base/text.h"

#include <future>
#include <limits>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/runtime.h"
#include "core/services/remote_body.h"
#include "platform/http.h"
#include "platform/run_output.h"

namespace brenvo {

namespace http = platform::http;
using nlohmann::json;

namespace {

// Bounds each connect separately, so two failing attempts can take 6 s before the system ping
// starts.
constexpr std::chrono::milliseconds kConnectLimit{3000};

// Runs fn on the blocking pool and waits for it; a task that throws gives none.
template <class T> std::optional<T> on_blocking_pool(std::function<std::optional<T>()> fn) {
  // A std::promise cannot be copied, so the task holds it through a shared pointer, which also
  // keeps it alive until set_value has returned, even if the waiter has already gone on.
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto done = promise->get_future();
  runtime::spawn_blocking([promise, fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_value(std::nullopt);
    }
  });
  return done.get();
}

// A JSON integer >= 0 that fits in 64 bits; floats never qualify.
std::optional<uint64_t> unsigned_integer(const json& v) {
  // nlohmann parses non-negative integers as unsigned, while a json built from a C++ int is
  // signed, hence the second test. A parsed 5.0 is a float and gives none.
  if (v.is_number_unsigned())
    return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

} // namespace

nlohmann::ordered_json to_json(const ServerStatus& s) {
  nlohmann::ordered_json j;
  j["online"] = s.online;
  j["max"] = s.max;
  j["ping"] = s.ping ? nlohmann::ordered_json(*s.ping) : nlohmann::ordered_json(nullptr);
  j["up"] = s.up;
  return j;
}

std::optional<StatusCounts> status_counts_from(const json& doc) {
  if (!doc.is_object())
    return std::nullopt;
  auto online = doc.find("online");
  if (online == doc.end())
    return std::nullopt;
  auto n = unsigned_integer(*online);
  if (!n)
    return std::nullopt;
  StatusCounts c;
  // The cast keeps the low 32 bits: 4294967297 becomes 1.
  c.online = static_cast<uint32_t>(*n);
  auto max = doc.find("max");
  // A missing or unusable "max" leaves 0 and does not reject the document; only "online" is
  // required.
  if (max != doc.end())
    if (auto m = unsigned_integer(*max))
      c.max = static_cast<uint32_t>(*m);
  return c;
}

// ---- Ping output ------------------------------------------------------------

std::optional<uint64_t> parse_ping_output(std::string_view text) {
  // Only the first occurrence of each marker is tried; if no number follows it, the search moves
  // on to the next marker.
  for (std::string_view marker : {std::string_view("время="), std::string_view("time=")}) {
    auto at = text.find(marker);
    if (at == std::string_view::npos)
      continue;
    if (auto n = leading_u64(text.substr(at + marker.size())))
      return n;
  }
  // A reply such as "time<1ms" has no exact value and is reported as 1 ms.
  if (text.find("время<") != std::string_view::npos || text.find("time<") != std::string_view::npos)
    return 1;
  return std::nullopt;
}

std::string ping_text_lower(std::string_view raw) {
  // Only the markers "time" and "время" have to match whatever case ping
  // prints, so ASCII and the basic Cyrillic capitals (U+0400..U+042F) are
  // enough; every other character stays as it is.
  std::string s = utf8_lossy(raw);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c == 0xD0) && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Capital U+0412 is D0 92: (0x10 << 6) | 0x12 = 0x412, plus 0x20 gives 0x432, written as D0
      // B2. U+0420 becomes U+0440, written as D1 80, so the lead byte can change too and both
      // bytes are rebuilt.
      uint32_t cp = ((c & 0x1F) << 6) | (d & 0x3F);
      if (cp >= 0x0410 && cp <= 0x042F)
        cp += 0x20;
      else if (cp >= 0x0400 && cp <= 0x040F)
        cp += 0x50;
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- Ping arguments -----------------------------------------------------------

std::vector<std::string> icmp_ping_args(const std::string& host) {
  return {"-n", "1", "-w", "2000", host};
}

// Turns -n 1 -w 2000 host into -n -c 1 -W 2 host. Anything that is not a recognised flag with a
// value is taken as the host, and the last such item wins.
std::vector<std::string> iputils_ping_args(const std::vector<std::string>& win) {
  std::string count = "1", wait_s = "2", host;
  for (size_t i = 0; i < win.size(); ++i) {
    if (win[i] == "-n" && i + 1 < win.size()) {
      count = win[++i];
    } else if (win[i] == "-w" && i + 1 < win.size()) {
      // Milliseconds per reply become whole seconds, rounded up, at least one.
      auto ms = leading_u64(win[++i]).value_or(2000);
      // 2000 gives 2, 2500 gives 3499 / 1000 = 3, and 0 is raised to 1.
      wait_s = std::to_string(ms == 0 ? 1 : (ms + 999) / 1000);
    } else {
      host = win[i];
    }
  }
  return {"-n", "-c", count, "-W", wait_s, host};
}

bool ping_host_acceptable(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form. The colon and percent sign below
  // admit IPv6 addresses with a zone, such as fe80::1%eth0.
  if (host.empty() || host.size() > 253 || host.front() == '-')
    return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok)
      return false;
  }
  return true;
}

// ---- Measuring ------------------------------------------------------------------

std::optional<uint64_t> tcp_ping_ms(const std::string& host, uint16_t port,
                                    const ServiceConfig& cfg) {
  // The task gets its own copies of the resolver, host and port. An empty resolver gives none
  // instead of throwing.
  auto resolve = cfg.resolve;
  auto address = on_blocking_pool<platform::net::Address>(
      [resolve, host, port] { return resolve ? resolve(host, port) : std::nullopt; });
  if (!address)
    return std::nullopt;
  // The clock starts after the lookup: only the connect is measured.
  return platform::net::timed_connect_ms(*address, kConnectLimit);
}

std::optional<uint64_t> icmp_ping_ms(const std::string& host, const ServiceConfig& cfg) {
  // The host comes from a server list or a page: one that would read as an
  // option, or that holds blanks or control characters, never reaches ping.
  if (!ping_host_acceptable(host))
    return std::nullopt;
  auto args = iputils_ping_args(icmp_ping_args(host));
  std::string program = cfg.ping_program;
  auto limit = cfg.ping_limit;
  auto out = on_blocking_pool<std::string>([program, args, limit]() -> std::optional<std::string> {
    auto run = platform::run_and_read(program, args, limit);
    if (!run)
      return std::nullopt;
    return std::move(run->out); // stderr and the exit status say nothing we use
  });
  if (!out)
    return std::nullopt;
  return parse_ping_output(ping_text_lower(*out));
}

// Both attempts run even when the first succeeds: 40 and 25 give 25, none and 30 give 30. The
// slower system ping is started only when both give none.
std::optional<uint64_t> measure_ping(const PingAttempt& tcp_attempt, const PingAttempt& icmp) {
  auto a = tcp_attempt();
  auto b = tcp_attempt();
  if (a && b)
    return std::min(*a, *b);
  if (a || b)
    return a ? a : b;
  return icmp();
}

std::optional<uint64_t> measure_ping(const std::string& host, uint16_t port,
                                     const ServiceConfig& cfg) {
  // The port matters to the TCP attempts only; an ICMP echo has none. The lambdas capture by
  // reference, which is sound because they are called before this function returns.
  return measure_ping([&] { return tcp_ping_ms(host, port, cfg); },
                      [&] { return icmp_ping_ms(host, cfg); });
}

// ---- Counts -----------------------------------------------------------------------

std::optional<StatusCounts> fetch_status_counts(const std::optional<std::string>& url,
                                                const ServiceConfig& cfg) {
  if (!url || url->empty())
    return std::nullopt;
  http::Client client;
  http::Request request = http::get(*url);
  request.timeout_seconds = cfg.status_timeout_s;
  std::string body;
  // Only a failed transfer ends here; what the server answered is judged by its body.
  if (!client.fetch(request, body).ok())
    return std::nullopt;
  // The status code is not looked at: a 500 with a usable body counts.
  auto doc = decode_remote_json(body);
  if (!doc)
    return std::nullopt;
  return status_counts_from(*doc);
}

ServerStatus server_status(const std::string& host, uint16_t port,
                           const std::optional<std::string>& status_url, const ServiceConfig& cfg) {
  ServerStatus s;
  // The ping is measured whether or not a status URL exists, so ping can be absent while up is
  // true, when the counts arrive but neither connect nor ping gets through.
  s.ping = measure_ping(host, port, cfg);
  if (auto counts = fetch_status_counts(status_url, cfg)) {
    s.online = counts->online;
    s.max = counts->max;
    s.up = true;
  } else {
    // Without counts, online and max stay 0 and a measured ping alone decides up.
    s.up = s.ping.has_value();
  }
  return s;
}

namespace {

struct ServerStatusArgs {
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> statusUrl;
};

Result<std::string> server_status_command(CommandContext&, const ServerStatusArgs& a) {
  // An absent URL stays absent, so no HTTP request is made and the ping alone decides the status.
  auto url = a.statusUrl ? std::optional(endpoint_game_url(a.host, *a.statusUrl)) : a.statusUrl;
  return to_answer(
      to_json(server_status(endpoint_game_host(a.host), a.port, url, service_config())));
}

} // namespace

void register_status_commands(CommandRegistry& r) {
  r.add("server_status", RunMode::Task, server_status_command,
        field<&ServerStatusArgs::host>("host", arg::text),
        field<&ServerStatusArgs::port>("port", arg::port),
        field<&ServerStatusArgs::statusUrl>("statusUrl", arg::optional_text));
}

} // namespace brenvo
