/*
 * Checks an HTTP client against fake servers started in the test process and reached over
 * loopback. Most cases go through `run`, which sends one request with a new client and records the
 * order of callbacks, the bytes received and the final outcome in a `Trace`; the assertions then
 * read that record. Cases about `fetch` or a bare `Sink` use the client directly. The fixture
 * gives a test its own server and payload, and the server's mode has to be set before the request
 * that depends on it.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <thread>

#include "fakes/distributor.h"

namespace {

namespace http = platform::http;
using fake::Distributor;

// Before any thread runs: requests to the fakes never go through a proxy of
// the machine's environment.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

// What one request delivered, in order.
struct Trace {
  std::vector<std::string> calls; // "head" / "chunk"
  std::string body;
  http::Outcome outcome;
};

// An omitted callback counts as "continue". The call is recorded before the caller's callback is
// asked, so a callback that returns false still leaves its own entry in `calls`.
Trace run(const http::Request& req, std::function<bool(const http::Head&)> on_head = {},
          std::function<bool(std::string_view)> on_chunk = {}) {
  Trace t;
  http::Sink sink;
  // Both lambdas write into `t` by reference, which works because `send` delivers the whole
  // transfer before it returns.
  sink.on_head = [&](const http::Head& h) {
    t.calls.push_back("head");
    return on_head ? on_head(h) : true;
  };
  sink.on_chunk = [&](std::string_view c) {
    t.calls.push_back("chunk");
    t.body.append(c);
    return on_chunk ? on_chunk(c) : true;
  };
  http::Client client;
  t.outcome = client.send(req, sink);
  return t;
}

// The bytes are deterministic, so a received body can be compared with `==`. As 7 and 26 share no
// factor, the pattern runs through all 26 letters before repeating: 'a', 'h', 'o', 'v', 'c' and so
// on.
std::string payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

class HttpTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(kNoProxy && server.running()); }
  std::string url(const std::string& path) const { return server.root() + path; }
  // Must stay declared above `server`, which is constructed from it; members are initialised in
  // declaration order. The 716800 bytes are also meant to be too many for a single chunk, which
  // the streaming check relies on.
  const std::string data = payload(700 * 1024);
  Distributor server{data};
};

TEST_F(HttpTest, StatusAndHeadArriveBeforeTheBody) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/status/200", 200, "status 200"},
      {"/status/404", 404, "status 404"},
      {"/status/503", 503, "status 503"},
  };
  for (const auto& c : cases) {
    Trace t = run(http::get(url(c.path)));
    // `ok()` speaks of the transfer, not of the status: a 404 or 503 that arrives completely is a
    // success here.
    ASSERT_TRUE(t.outcome.ok()) << c.path;
    ASSERT_TRUE(t.outcome.head);
    EXPECT_EQ(t.outcome.head->status, c.status);
    EXPECT_EQ(t.outcome.head->content_length, c.body.size());
    // Header lookup ignores case.
    EXPECT_EQ(t.outcome.head->header("content-TYPE"), "text/plain");
    EXPECT_EQ(t.body, c.body);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.front(), "head");
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "head"), 1);
  }
}

TEST_F(HttpTest, LengthIsKnownOnlyWhenAnnounced) {
  for (auto mode : {Distributor::Mode::Length, Distributor::Mode::Chunked}) {
    server.set_mode(mode);
    Trace t = run(http::get(server.setup_url()));
    ASSERT_TRUE(t.outcome.ok());
    EXPECT_EQ(t.body, data);
    if (mode == Distributor::Mode::Length)
      EXPECT_EQ(t.outcome.head->content_length, data.size());
    else
      EXPECT_EQ(t.outcome.head->content_length, std::nullopt);
    // More than one chunk is expected in both modes, so a known length must not lead to the body
    // being collected first.
    EXPECT_GT(std::count(t.calls.begin(), t.calls.end(), "chunk"), 1) << "streamed in pieces";
  }
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTheLimit) {
  server.set_mode(Distributor::Mode::Redirect);
  Trace t = run(http::get(server.setup_url()));
  ASSERT_TRUE(t.outcome.ok());
  EXPECT_EQ(t.outcome.head->status, 200);
  // The head carries the address that finally answered, not the one requested.
  EXPECT_EQ(t.outcome.head->url, url("/files/second"));
  EXPECT_EQ(t.body, data);
  EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "head"), 1) << "no head of the 302";

  // `/hops/n` redirects to `/hops/n-1`, and `/hops/0` ends the chain. Ten redirects are therefore
  // still followed by default, while `/hops/11` fails on its eleventh. The error names the target
  // that was not followed, `/hops/0`, rather than the starting address.
  EXPECT_TRUE(run(http::get(url("/hops/10"))).outcome.ok());
  Trace over = run(http::get(url("/hops/11")));
  ASSERT_EQ(over.outcome.end, http::Outcome::End::Failed);
  EXPECT_EQ(over.outcome.error->text(),
            "error following redirect for url (" + url("/hops/0") + ")");
  EXPECT_TRUE(over.calls.empty());

  http::Request unfollowed = http::get(url("/hops/1"));
  // With a limit of zero the redirect is handed over as an ordinary response, not reported as an
  // error.
  unfollowed.max_redirects = 0;
  Trace raw = run(unfollowed);
  ASSERT_TRUE(raw.outcome.ok());
  EXPECT_EQ(raw.outcome.head->status, 302);
  EXPECT_EQ(raw.outcome.head->header("Location"), "/hops/0");
}

TEST_F(HttpTest, RedirectPolicyRefusesBeforeAnyByteOfTheTarget) {
  auto https_only = [](std::string_view u) { return http::parse_url(u)->scheme == "https"; };
  struct Case {
    std::string target;
    bool with_policy;
  } cases[] = {
      {url("/files/second"), true},  // plain http refused by the https-only policy
      {"file:///etc/passwd", false}, // never anything but http(s), policy or not
  };
  for (const auto& c : cases) {
    http::Request req = http::get(url("/to?url=" + c.target));
    if (c.with_policy)
      req.redirect_allowed = https_only;
    Trace t = run(req);
    ASSERT_EQ(t.outcome.end, http::Outcome::End::Failed) << c.target;
    EXPECT_EQ(t.outcome.error->kind, http::ErrorKind::Redirect);
    EXPECT_EQ(t.outcome.error->text(), "error following redirect for url (" + c.target + ")");
    // Not even the head of the redirecting response reaches the sink.
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST_F(HttpTest, BrokenTransfersNameTheirKind) {
  // A body cut short: the head came, then a body error without an address.
  server.set_mode(Distributor::Mode::CutOff);
  Trace cut = run(http::get(server.setup_url()));
  ASSERT_EQ(cut.outcome.end, http::Outcome::End::Failed);
  ASSERT_TRUE(cut.outcome.head);
  // The outcome keeps the head after a failure, with the full announced length; only comparing it
  // with the bytes received shows how much is absent.
  EXPECT_EQ(cut.outcome.head->content_length, data.size());
  EXPECT_LT(cut.body.size(), data.size());
  EXPECT_EQ(cut.outcome.error->text(), "request or response body error");

  // The total time-out while the body stalls.
  http::Request slow = http::get(url("/stall"));
  slow.timeout_seconds = 1;
  Trace stalled = run(slow);
  ASSERT_EQ(stalled.outcome.end, http::Outcome::End::Failed);
  EXPECT_TRUE(stalled.outcome.error->timeout);
  EXPECT_EQ(stalled.outcome.error->kind, http::ErrorKind::Body);
  // The status proves that the stall came after the head, which is why the kind is `Body`; the
  // time-out is reported in a separate flag.
  EXPECT_EQ(stalled.outcome.head->status, 200);

  // Nobody listening: no head, the request's address in the text.
  std::string dead;
  {
    // The server lives only in this block, so its address is copied out first and nothing answers
    // there afterwards.
    Distributor gone;
    dead = gone.root() + "/x";
  }
  Trace refused = run(http::get(dead));
  ASSERT_EQ(refused.outcome.end, http::Outcome::End::Failed);
  EXPECT_FALSE(refused.outcome.head);
  EXPECT_EQ(refused.outcome.error->text(), "error sending request for url (" + dead + ")");
}

TEST_F(HttpTest, RequestsThatCannotBeMadeAreBuilderErrors) {
  // Text that does not parse leaves no address to name, whereas a parsed URL with an unsupported
  // scheme is quoted in the error.
  EXPECT_EQ(run(http::get("not a url")).outcome.error->text(), "builder error");
  EXPECT_EQ(run(http::get("ftp://127.0.0.1/x")).outcome.error->text(),
            "builder error for url (ftp://127.0.0.1/x)");
}

TEST_F(HttpTest, TestBuildsNeverLeaveThisMachine) {
  // Straight away and through a redirect of a local fake alike.
  for (std::string start : {std::string("https://api.brenvo.ru/api/telegram/posts"),
                            url("/to?url=https://api.brenvo.ru/x")}) {
    Trace t = run(http::get(start));
    ASSERT_EQ(t.outcome.end, http::Outcome::End::Failed) << start;
    // The kind is `Request` even when the address came from a redirect, unlike the `Redirect` kind
    // of a target refused by policy.
    EXPECT_EQ(t.outcome.error->kind, http::ErrorKind::Request) << start;
    EXPECT_EQ(t.outcome.error->detail, "a test build reaches only 127.0.0.1");
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST_F(HttpTest, CallbacksStopTheTransfer) {
  Trace at_head = run(http::get(server.setup_url()), [](const http::Head&) { return false; });
  // A callback that returns false gives `Stopped`, which is distinct from `Failed`, and no further
  // callback follows.
  EXPECT_EQ(at_head.outcome.end, http::Outcome::End::Stopped);
  EXPECT_EQ(at_head.calls, std::vector<std::string>{"head"});

  Trace at_chunk = run(http::get(server.setup_url()), {}, [](std::string_view) { return false; });
  EXPECT_EQ(at_chunk.outcome.end, http::Outcome::End::Stopped);
  EXPECT_EQ(at_chunk.calls, (std::vector<std::string>{"head", "chunk"}));

  // keep_going ends a transfer even when no data arrives.
  http::Client client;
  http::Sink idle;
  int polls = 0;
  // Returns true for the first two polls and false on the third. The other callbacks of the sink
  // stay empty, which `send` accepts.
  idle.keep_going = [&] { return ++polls < 3; };
  EXPECT_EQ(client.send(http::get(url("/stall")), idle).end, http::Outcome::End::Stopped);
}

TEST_F(HttpTest, SendsUserAgentAndBodies) {
  http::Client client;
  std::string body;
  ASSERT_TRUE(client.fetch(http::get(url("/echo"), "BrenVo-Launcher"), body).ok());
  // The echo lists method, user agent, content type and body, separated by newlines; a header that
  // was not sent leaves an empty line.
  EXPECT_EQ(body, "GET\nBrenVo-Launcher\n\n");

  ASSERT_TRUE(client.fetch(http::post_json(url("/echo"), R"({"a":1})"), body).ok());
  // `body` still held the previous answer, so this equality also shows that `fetch` replaces the
  // content instead of appending.
  EXPECT_EQ(body, "POST\n\napplication/json\n{\"a\":1}");

  ASSERT_TRUE(client
                  .fetch(http::post_form(url("/echo"), {{"field", "v", "", ""},
                                                        {"file", "bytes", "a.png", "image/png"}}),
                         body)
                  .ok());
  // The boundary is not fixed by the test, so the parts are searched for instead of comparing the
  // whole text.
  EXPECT_NE(body.find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(body.find("field=v;\n"), std::string::npos);
  EXPECT_NE(body.find("file=bytes;a.png\n"), std::string::npos);

  // The third argument caps the body at 1000 bytes; the 716800 byte payload exceeds it and ends in
  // an error.
  EXPECT_EQ(client.fetch(http::get(server.setup_url()), body, 1000).error->kind,
            http::ErrorKind::Body)
      << "a body above the limit";
}

// A certificate nobody trusts: the client must refuse, as no option can
// switch verification off.
TEST_F(HttpTest, UntrustedCertificateIsRefused) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago until an hour from now, so the dates give no reason for a refusal.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key, so no chain leads to a
  // trusted root.
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  httplib::SSLServer tls(cert, key);
  tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  // The socket is bound before the thread starts, so the port is known and the request need not
  // wait for the loop.
  int port = tls.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { tls.listen_after_bind(); });

  std::string addr = "https://127.0.0.1:" + std::to_string(port) + "/";
  Trace t = run(http::get(addr));
  // Stop and join come before the outcome is asserted: a failing ASSERT returns at once, and
  // destroying a thread that is still joinable would terminate the process.
  tls.stop();
  loop.join();
  X509_free(cert);
  EVP_PKEY_free(key);

  ASSERT_EQ(t.outcome.end, http::Outcome::End::Failed);
  EXPECT_EQ(t.outcome.error->text(), "error sending request for url (" + addr + ")");
  EXPECT_TRUE(t.body.empty());
}

TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
  // 299 and 599 lie in valid status classes but have no standard phrase, so the lookup goes by
  // exact code and keeps the number in the text.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::status_text(c.code), c.text);
}

TEST(HttpUrl, PartsAndDefaultPorts) {
  // Scheme and host come back in lower case, and the absent port is filled in from the scheme.
  auto p = http::parse_url("HTTPS://Example.COM/a?b");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "example.com");
  EXPECT_EQ(p->port, 443);
  // The brackets of an IPv6 literal are dropped from the host, and the colons inside them are not
  // taken for the port separator.
  EXPECT_EQ(http::parse_url("http://[::1]:8080/")->host, "::1");
  EXPECT_EQ(http::parse_url("http://[::1]:8080/")->port, 8080);
  EXPECT_FALSE(http::parse_url("no scheme here"));
}

} // namespace
