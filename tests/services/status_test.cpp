// Server status: the status-document and ping-output parsers, the ping
// fallback against a local listener and the fake ping program, and the
// command's answers against the fake peer.
#include "core/services/status.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/services/remote_body.h"
#include "fakes/fake_app.h"
#include "fakes/game_server.h"
#include "fakes/invoke.h"
#include "fakes/service_peer.h"
#include "fakes/subprocess.h"
#include "platform/run_output.h"

namespace brenvo {
namespace {

using fake::Script;
using nlohmann::json;
using std::chrono::milliseconds;

// Set before main, ahead of any request, so that a proxy from the environment is not asked for
// loopback addresses. A NO_PROXY that is already set stays as it is.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

// A TCP socket listening on 127.0.0.1 that nobody accepts from: the
// kernel completes connects all the same.
struct Listener {
  // Close-on-exec keeps the socket out of the ping programs that the tests start, which could
  // otherwise hold the port after close().
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  explicit Listener(bool listening = true) {
    // The zeroed port asks the kernel for a free one, and getsockname reads back which it was. If
    // either call fails, port stays 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (listening)
      ::listen(fd, 16);
  }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0)
      ::close(fd);
    // Lets the destructor run after an explicit close() without closing a descriptor number that
    // may by then belong to something else.
    fd = -1;
  }
};

// A port that refuses: bound once, then released.
uint16_t refused_port() {
  Listener l(false);
  uint16_t p = l.port;
  l.close();
  return p;
}

// The fake ping under the name "ping" in a folder of its own, with its canned output.
struct FakePing {
  std::string dir = fake::make_temp_dir();
  std::string program = dir + "/ping";
  explicit FakePing(const std::string& output) {
    // A copy of its own gives each test its own .out and .calls files, which lie beside the
    // program: the first is what it prints, the second is its record of arguments.
    std::filesystem::copy_file(std::string(BRENVO_BIN_DIR) + "/fake-ping", program);
    fake::write_file(program + ".out", output);
  }
  ~FakePing() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The record is written by the program itself, so its absence shows that ping was not started.
  bool started() const { return fake::file_exists(program + ".calls"); }
  std::string argv() const { return fake::read_file(program + ".calls"); }
};

// The config holds only the path, so ping has to outlive every use of it: its destructor deletes
// the folder with the program.
ServiceConfig loopback_config(const FakePing& ping) {
  ServiceConfig cfg;
  cfg.ping_program = ping.program;
  cfg.status_timeout_s = 1;
  // Every name "resolves" to 127.0.0.1 at the asked port: no lookup leaves the machine.
  cfg.resolve = [](const std::string&, uint16_t port) {
    return std::optional(platform::net::loopback_v4(port));
  };
  return cfg;
}

// ---- Parsers --------------------------------------------------------------

TEST(StatusCounts, AcceptsOnlyNonNegativeIntegers) {
  struct Row {
    const char* body;
    std::optional<std::pair<uint32_t, uint32_t>> counts;
  };
  // online must be a non-negative integer; max is optional, and one that is missing or unusable
  // becomes 0. Numbers wider than 32 bits are cut: 4294967301 is 2^32 + 5 and gives 5. 2^64 no
  // longer fits an integer, so the parser makes it a floating-point number, which is refused.
  const Row rows[] = {
      {R"({"online":120})", {{120, 0}}},
      {R"({"online":120,"max":0})", {{120, 0}}},
      {R"({"online":3,"max":10,"extra":[1]})", {{3, 10}}},
      {R"({"online":"120","max":1500})", std::nullopt},
      {R"({"online":5.0})", std::nullopt},
      {R"({"online":-1,"max":10})", std::nullopt},
      {R"({"max":10})", std::nullopt},
      {R"({"online":1,"max":"10"})", {{1, 0}}},
      {R"({"online":1,"max":2.5})", {{1, 0}}},
      {R"({"online":4294967301,"max":4294967303})", {{5, 7}}}, // low 32 bits
      {R"({"online":18446744073709551616})", std::nullopt},    // beyond 64 bits
      {R"([{"online":1}])", std::nullopt},
  };
  for (const auto& row : rows) {
    // Every row is valid JSON, so a refusal comes from status_counts_from and not from decoding.
    auto doc = decode_remote_json(row.body);
    ASSERT_TRUE(doc) << row.body;
    auto got = status_counts_from(*doc);
    ASSERT_EQ(got.has_value(), row.counts.has_value()) << row.body;
    if (got) {
      EXPECT_EQ(got->online, row.counts->first) << row.body;
      EXPECT_EQ(got->max, row.counts->second) << row.body;
    }
  }
}

TEST(PingOutput, MarkersInOrderThenLessThan) {
  struct Row {
    std::string output;
    std::optional<uint64_t> ms;
  };
  // Digits have to follow the marker directly and are read up to the first other character, so
  // 0.045 gives 0. A marker without a usable number hands over to the next: время= first, then
  // time=, then the form with a less-than sign.
  const Row rows[] = {
      {"Reply from 10.0.0.1: bytes=32 time=23ms TTL=57", 23},
      {"Reply from 10.0.0.1: bytes=32 time<1ms TTL=128", 1},
      {"Ответ от 10.0.0.1: число байт=32 время=4мс TTL=57", 4},
      {"ОТВЕТ ОТ 10.0.0.1: ВРЕМЯ=7МС", 7}, // capitals before lower-casing
      {"TIME=0ms", 0},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", 0},
      {"time=xms, later time<1ms", 1},
      {"время=x time=12ms", 12},
      {"время=4мс time=5ms", 4},                     // the Russian marker first
      {"время=99999999999999999999999 time=5ms", 5}, // overflow moves to the next marker
      {"time=1234567890123456789012345ms", std::nullopt},
      {"time= 5ms", std::nullopt}, // no blank is skipped
      {"Request timed out.", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe time=9ms", 9}, // invalid bytes are replaced, not fatal
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_ping_output(ping_text_lower(row.output)), row.ms) << row.output;
}

TEST(PingArgs, WindowsListAndItsIputilsForm) {
  // Windows ping takes the count with -n and the wait in milliseconds with -w. iputils reads -n as
  // numeric output, so the count moves to -c, and its -W counts seconds: 2000 becomes 2, and 2500
  // is rounded up to 3.
  EXPECT_EQ(icmp_ping_args("h.example"),
            (std::vector<std::string>{"-n", "1", "-w", "2000", "h.example"}));
  EXPECT_EQ(iputils_ping_args(icmp_ping_args("10.0.0.1")),
            (std::vector<std::string>{"-n", "-c", "1", "-W", "2", "10.0.0.1"}));
  EXPECT_EQ(iputils_ping_args({"-n", "3", "-w", "2500", "h"}),
            (std::vector<std::string>{"-n", "-c", "3", "-W", "3", "h"}));
}

TEST(PingArgs, HostMustNotReadAsAnOption) {
  struct Row {
    const char* host;
    bool ok;
  };
  // The host becomes an argument of the ping program. A leading hyphen would turn it into an
  // option, while one further in, as in my_host-1, is fine. Blanks, shell characters, letters
  // outside ASCII and the empty name are refused.
  const Row rows[] = {
      {"127.0.0.1", true}, {"gta.brenvo.ru", true}, {"fe80::1%eth0", true},
      {"my_host-1", true}, {"-t", false},           {"", false},
      {"a b", false},      {"a\tb", false},         {"a\nb", false},
      {"h;reboot", false}, {"$(x)", false},         {"хост", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ping_host_acceptable(row.host), row.ok) << row.host;
}

// ---- Measuring ------------------------------------------------------------

TEST(MeasurePing, SmallerTcpValueAndIcmpOnlyWhenBothFail) {
  using Opt = std::optional<uint64_t>;
  struct Row {
    Opt first, second, icmp, want;
    int icmp_calls;
  };
  // Where both TCP attempts give a value the smaller one wins, and one value is enough. The ICMP
  // value 9 is lower than every TCP value here, yet it is used only where both attempts failed.
  const Row rows[] = {
      {40, 35, 9, 35, 0},
      {std::nullopt, 52, 9, 52, 0},
      {52, std::nullopt, 9, 52, 0},
      {std::nullopt, std::nullopt, 9, 9, 1},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
  };
  for (const auto& row : rows) {
    int attempt = 0, icmp_calls = 0;
    // The counter picks the value: the first call returns row.first, a later one row.second. It
    // must end at 2 even when the first attempt succeeded.
    auto got = measure_ping([&] { return attempt++ == 0 ? row.first : row.second; },
                            [&] {
                              ++icmp_calls;
                              return row.icmp;
                            });
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(icmp_calls, row.icmp_calls);
  }
}

TEST(MeasurePing, OpenPortNeedsNoPingProgram) {
  // This canned reply would also satisfy the limit below, as 77 is less than 3000. What proves the
  // TCP path is that ping was not started.
  FakePing ping("time=77ms");
  Listener listener;
  ASSERT_NE(listener.port, 0);
  auto ms = measure_ping("127.0.0.1", listener.port, loopback_config(ping));
  ASSERT_TRUE(ms);
  EXPECT_LT(*ms, 3000u);
  EXPECT_FALSE(ping.started());
}

TEST(MeasurePing, RefusedPortFallsBackToPingWithItsLinuxArguments) {
  FakePing ping("PING 127.0.0.1\n64 bytes: TIME<1ms\n");
  auto cfg = loopback_config(ping);
  EXPECT_EQ(measure_ping("127.0.0.1", refused_port(), cfg), 1u);
  // A single line, so ping ran once. The Windows arguments have been turned into the iputils form
  // before the start.
  EXPECT_EQ(ping.argv(), "-n -c 1 -W 2 127.0.0.1\n");
}

TEST(MeasurePing, UnresolvedNameFallsBackToPing) {
  FakePing ping("no marker at all");
  auto cfg = loopback_config(ping);
  // Without an address no TCP attempt can be made, and the name goes to ping as it was given.
  cfg.resolve = [](const std::string&, uint16_t) {
    return std::optional<platform::net::Address>();
  };
  EXPECT_EQ(measure_ping("nowhere.test", 22005, cfg), std::nullopt);
  EXPECT_EQ(ping.argv(), "-n -c 1 -W 2 nowhere.test\n");
}

TEST(MeasurePing, OptionLikeHostNeverStartsPing) {
  // A started ping would have answered 5, so an empty result already means that the host was
  // refused first.
  FakePing ping("time=5ms");
  auto cfg = loopback_config(ping);
  cfg.resolve = [](const std::string&, uint16_t) {
    return std::optional<platform::net::Address>();
  };
  for (const char* host : {"-t", "a b", "x\ny"})
    EXPECT_EQ(icmp_ping_ms(host, cfg), std::nullopt) << host;
  EXPECT_FALSE(ping.started());
}

TEST(RunAndRead, OutputErrorStatusAndItsBound) {
  // A non-zero exit is still a successful run: the result holds the status, and the two streams
  // are kept apart.
  auto run = platform::run_and_read("sh", {"-c", "echo out; echo err >&2; exit 3"}, fake::kHang);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");
  EXPECT_EQ(run->status, 3);

  // The program would run for 30 seconds. When the bound passes, the call fails instead of giving
  // a result.
  auto stuck = platform::run_and_read("sleep", {"30"}, milliseconds(200));
  EXPECT_FALSE(stuck);

  // Error 2 is ENOENT on Linux, so a program that is not there can be told from one that ran and
  // failed.
  auto missing = platform::run_and_read("/nonexistent/ping", {}, fake::kHang);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// ---- Counts over HTTP and the composed answer -------------------------------

class StatusPeerTest : public ::testing::Test {
protected:
  fake::ServicePeer peer;
  // Without a marker the fallback yields nothing, so a refused port means no ping value at all.
  // cfg below takes the program's path, so this member has to be declared first.
  FakePing ping{"no marker"};
  ServiceConfig cfg = loopback_config(ping);
  std::string url() const { return peer.root() + "/launcher/status"; }
  void SetUp() override { ASSERT_TRUE(kNoProxy && peer.running()); }
};

TEST_F(StatusPeerTest, StatusCodeIsIgnoredAndBrokenBodiesGiveNoCounts) {
  struct Row {
    Script script;
    std::optional<std::pair<uint32_t, uint32_t>> counts;
  };
  Script chunked = Script::json(200, R"({"online":120,"max":1500})");
  chunked.chunked = true;
  Script stall = Script::json(200, R"({"online":1})");
  stall.fault = Script::Fault::StallAfterHeaders;
  Script silent = Script::json(200, "{}");
  silent.fault = Script::Fault::NeverAnswer;
  Script cut = Script::json(200, R"({"online":120,"max":1500})");
  cut.fault = Script::Fault::CutOff;
  const Row rows[] = {
      {Script::json(500, R"({"online":3,"max":10})"), {{3, 10}}},
      {chunked, {{120, 1500}}},
      {Script::html(200, "<html>up</html>"), std::nullopt},
      {stall, std::nullopt},
      {silent, std::nullopt},
      {cut, std::nullopt},
  };
  for (const auto& row : rows) {
    peer.route("GET", "/launcher/status", row.script);
    auto got = fetch_status_counts(url(), cfg);
    ASSERT_EQ(got.has_value(), row.counts.has_value()) << row.script.body;
    if (got) {
      EXPECT_EQ(std::make_pair(got->online, got->max), *row.counts);
    }
  }
}

TEST_F(StatusPeerTest, NoUrlMeansNoRequest) {
  peer.route("GET", "/launcher/status", Script::json(200, R"({"online":1})"));
  EXPECT_FALSE(fetch_status_counts(std::nullopt, cfg));
  EXPECT_FALSE(fetch_status_counts(std::string(), cfg));
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(StatusPeerTest, RequestCarriesNoHeadersOfOurOwn) {
  peer.route("GET", "/launcher/status", Script::json(200, R"({"online":1})"));
  ASSERT_TRUE(fetch_status_counts(url(), cfg));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "");
}

TEST_F(StatusPeerTest, ComposedAnswers) {
  // Nothing at all.
  EXPECT_EQ(to_json(server_status("127.0.0.1", refused_port(), std::nullopt, cfg)).dump(),
            R"({"online":0,"max":0,"ping":null,"up":false})");
  // Counts without a ping: up all the same.
  peer.route("GET", "/launcher/status", Script::json(500, R"({"online":3,"max":10})"));
  // The port is refused and the fake ping has no marker, so up is owed to the counts alone.
  EXPECT_EQ(to_json(server_status("127.0.0.1", refused_port(), url(), cfg)).dump(),
            R"({"online":3,"max":10,"ping":null,"up":true})");
  // A ping without counts: up, online and max 0.
  peer.route("GET", "/launcher/status", Script::json(200, R"({"online":"3"})"));
  Listener listener;
  // The route gives online as the string "3", which is no count. The open port alone makes the
  // server up.
  auto s = server_status("127.0.0.1", listener.port, url(), cfg);
  EXPECT_TRUE(s.ping);
  EXPECT_TRUE(s.up);
  EXPECT_EQ(s.online, 0u);
  EXPECT_EQ(s.max, 0u);
}

// The peer program's latency flag, on which the bench of calls at once relies.
TEST(ServicePeerProgram, LatencyHoldsEveryAnswerAndBadValuesAreRefused) {
  const std::string program = std::string(BRENVO_BIN_DIR) + "/fake-service_peer";
  const std::string dir = fake::make_temp_dir(), routes = dir + "/routes.json";
  fake::write_file(routes, R"({"GET /launcher/status": {"json": {"online": 120, "max": 1500}}})");
  // No value, an empty one, a negative one, one with a unit and one that is too large. Each must
  // end the program with code 64 instead of serving.
  const std::vector<std::vector<std::string>> bad = {{"--latency"},
                                                     {"--latency", "", routes},
                                                     {"--latency", "-1", routes},
                                                     {"--latency", "20ms", routes},
                                                     {"--latency", "60001", routes}};
  for (auto args : bad) {
    std::string shown;
    for (const auto& a : args)
      shown += "[" + a + "]";
    args.insert(args.begin(), program);
    EXPECT_EQ(fake::run(args).code, 64) << shown;
  }
  fake::Subprocess peer({program, "--latency", "150", routes});
  auto line = peer.read_line(fake::kHangMs);
  // rfind at position 0 tests the prefix. "listening " has 10 characters, so substr(10) below is
  // the peer's root address.
  ASSERT_TRUE(line && line->rfind("listening ", 0) == 0);
  ServiceConfig cfg;
  auto t0 = std::chrono::steady_clock::now();
  auto got = fetch_status_counts(line->substr(10) + "/launcher/status", cfg);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->online, 120u);
  EXPECT_EQ(got->max, 1500u);
  // A lower bound only: the answer cannot come before the peer sends it.
  EXPECT_GE(took, milliseconds(150));
  peer.kill_now();
  peer.wait(fake::kHangMs);
  std::filesystem::remove_all(dir);
}

// ---- The command --------------------------------------------------------------

std::pair<bool, std::string> invoke(fake::FakeApp& app, const std::string& name, const json& args) {
  // Runs for each command sent, so registering again in the same process must also report success.
  EXPECT_TRUE(register_core_commands());
  auto a = fake::invoke_and_wait(app, name, args);
  EXPECT_TRUE(a.handled) << name;
  // A rejection arrives as its text in JSON form.
  return {a.ok, a.message()};
}

TEST(ServerStatusCommand, ArgumentErrors) {
  fake::FakeApp app;
  const std::string pre = "invalid args `";
  struct Row {
    json args;
    std::string error;
  };
  // Each row but the first breaks one argument and leaves the ones before it valid, so the error
  // names the key at fault. 65536 is one above the largest u16.
  const Row rows[] = {
      {json::object(), pre + "host` for command `server_status`: command server_status missing "
                             "required key host"},
      {{{"host", "h"}, {"port", 65536}},
       pre + "port` for command `server_status`: invalid value: integer `65536`, expected u16"},
      {{{"host", "h"}, {"port", 22005.5}},
       pre + "port` for command `server_status`: invalid type: floating point `22005.5`, "
             "expected u16"},
      {{{"host", "h"}, {"port", 5.5}},
       pre + "port` for command `server_status`: invalid type: floating point `5.5`, expected u16"},
      {{{"host", "h"}, {"port", 1}, {"statusUrl", 5}},
       pre + "statusUrl` for command `server_status`: invalid type: integer `5`, expected a "
             "string"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(invoke(app, "server_status", row.args), std::make_pair(false, row.error))
        << row.args.dump();
}

TEST(ServerStatusCommand, AnswersTheRecordInDeclaredOrder) {
  ASSERT_TRUE(kNoProxy);
  fake::FakeApp app;
  fake::ServicePeer peer;
  ASSERT_TRUE(peer.running());
  // max comes before online here and after it in the answer, so the order is the record's own.
  peer.route("GET", "/launcher/status", Script::json(200, R"({"max":1500,"online":120})"));
  Listener listener;
  auto [ok, text] = invoke(app, "server_status",
                           {{"host", "127.0.0.1"},
                            {"port", listener.port},
                            {"statusUrl", peer.root() + "/launcher/status"}});
  ASSERT_TRUE(ok) << text;
  // The ping varies from run to run, so the text is compared only before and after it.
  auto at = text.find(",\"ping\":");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, at), R"({"online":120,"max":1500)");
  EXPECT_EQ(text.substr(text.size() - 11), R"(,"up":true})");
  auto ping = json::parse(text)["ping"];
  EXPECT_TRUE(ping.is_number_unsigned()) << text;
}

// The page names the game server by the host it was built with, which a test
// build cannot reach: with "gameHost" the status, its ping and its counts go
// to the stand-in, the counts to the fake game server's launcher port.
TEST(ServerStatusCommand, TheBuildsGameHostGoesToTheStandIn) {
  ASSERT_TRUE(kNoProxy);
  fake::FakeApp app;
  fake::GameServer server;
  ASSERT_TRUE(server.running());
  server.set_status(R"({"online":77,"max":1500})");
  // An address reserved for documentation, so a request that was not redirected would find no real
  // server.
  const std::string page = "192.0.2.10";
  const std::string port = std::to_string(server.port());
  // From here to the reset below, the page's host maps to loopback and the launcher port to the
  // fake server's.
  set_test_endpoints(R"({"gameHost":"127.0.0.1","launcherAssetsPort":)" + port + "}");
  // Host and port must both match in full. Port 8080 and a host with one more digit stay as given,
  // and a query is carried over.
  const std::pair<std::string, std::string> urls[] = {
      {"http://192.0.2.10:63222/launcher/status", "http://127.0.0.1:" + port + "/launcher/status"},
      {"http://192.0.2.10:63222/launcher/status?x=1",
       "http://127.0.0.1:" + port + "/launcher/status?x=1"},
      {"http://192.0.2.10:8080/launcher/status", "http://192.0.2.10:8080/launcher/status"},
      {"http://192.0.2.100:63222/launcher/status", "http://192.0.2.100:63222/launcher/status"},
      {"https://status.example/x", "https://status.example/x"},
  };
  for (const auto& [given, want] : urls)
    EXPECT_EQ(endpoint_game_url(page, given), want) << given;
  EXPECT_EQ(endpoint_game_host(page), "127.0.0.1");
  Listener listener;
  // The command gets the page's own addresses, so the 77 below can come only through the
  // redirection inside it.
  auto [ok, text] = invoke(app, "server_status",
                           {{"host", page},
                            {"port", listener.port},
                            {"statusUrl", "http://192.0.2.10:63222/launcher/status"}});
  ASSERT_TRUE(ok) << text;
  auto answer = json::parse(text);
  EXPECT_EQ(answer["online"], 77) << text;
  EXPECT_EQ(answer["max"], 1500) << text;
  EXPECT_TRUE(answer["ping"].is_number_unsigned()) << text;
  EXPECT_EQ(answer["up"], true) << text;
  // Without the override the page's host is kept, and a test build reaches none.
  set_test_endpoints(std::nullopt);
  EXPECT_EQ(endpoint_game_host(page), page);
  EXPECT_EQ(endpoint_game_url(page, urls[0].first), urls[0].first);
}

} // namespace
} // namespace brenvo
