// Payments against the fake payment service: the exact request bytes, the
// answer envelope and every failure text.
#include "core/services/donate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/service_peer.h"

namespace brenvo {
namespace {

using fake::Script;
using nlohmann::json;

// Runs during static initialization, before main and so before any test. The last argument 0 keeps
// a NO_PROXY that the environment already sets, and setenv returns 0 in that case too, so true
// means only that the call succeeded.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
const std::string kCheck = "/api/v1/payments/check-player";
const std::string kCreate = "/api/v1/payments/create";

// gtest builds a fresh fixture for each TEST_F, so every test starts with its own peer, with no
// routes and no recorded requests left over from another test.
class DonateTest : public ::testing::Test {
protected:
  fake::ServicePeer peer;
  ServiceConfig cfg;
  void SetUp() override {
    ASSERT_TRUE(kNoProxy && peer.running());
    cfg.payment_root = peer.root();
    // One second bounds the cases below where the peer stalls or stays silent, since those calls
    // end only when this timeout runs out.
    cfg.payment_timeout_s = 1;
  }
  // Folds success and failure into one string, so a table row can state either outcome. dump()
  // writes object keys in alphabetical order, whatever order the peer sent them in.
  std::string answer(const Result<json>& r) { return r ? "ok " + r->dump() : "err " + r.error(); }
};

TEST_F(DonateTest, RequestBytesAndHeaders) {
  peer.route("POST", kCheck, Script::json(200, R"({"data":{"exists":true}})"));
  peer.route("POST", kCreate, Script::json(200, R"({"data":{"paymentUrl":"https://pay/x"}})"));
  ASSERT_TRUE(donate_check_player("12345", cfg));
  // The spaces and capitals in the email must reach the service untouched: nothing is trimmed or
  // lowered on the way, as the expected body below shows.
  ASSERT_TRUE(donate_create(500, "12345", " Ivan@Mail.ru ", true, cfg));
  ASSERT_TRUE(donate_create(99.5, " 7", "e", true, cfg));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, kCheck);
  EXPECT_EQ(reqs[0].body, R"({"gameId":"12345"})");
  EXPECT_EQ(reqs[1].path, kCreate);
  // The amount travels as a floating-point number, so 500 is written as 500.0, and the keys come
  // out in alphabetical order rather than in the order of the arguments.
  EXPECT_EQ(reqs[1].body,
            R"({"amount":500.0,"email":" Ivan@Mail.ru ","gameId":"12345","offerAccepted":true})");
  EXPECT_EQ(reqs[2].body, R"({"amount":99.5,"email":"e","gameId":" 7","offerAccepted":true})");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "");
  }
}

TEST_F(DonateTest, Envelope) {
  struct Row {
    Script script;
    std::string want;
  };
  // The keys are sent as nickname, exists, while the row expects exists first, because the answer
  // is dumped with sorted keys. Sending it chunked must make no difference to the result.
  Script chunked = Script::json(200, R"({"data":{"nickname":"N","exists":true}})");
  chunked.chunked = true;
  // The rows fix the rules of the envelope. An object with "data" yields that value, even null; an
  // object without it, or an array, comes back whole. On an error status a string "error" is
  // passed on verbatim, even when empty, and anything else gives the general text. A body that is
  // not JSON has its own text whatever the status, 502 or 200.
  const Row rows[] = {
      {Script::json(200, R"({"data":{"exists":true,"nickname":"N"}})"),
       R"(ok {"exists":true,"nickname":"N"})"},
      {chunked, R"(ok {"exists":true,"nickname":"N"})"},
      {Script::json(200, R"({"exists":false})"), R"(ok {"exists":false})"},
      {Script::json(201, R"({"data":null})"), "ok null"},
      {Script::json(200, R"([1,{"data":2}])"), "ok [1,{\"data\":2}]"},
      {Script::json(400, R"({"error":"Игрок не найден"})"), "err Игрок не найден"},
      {Script::json(400, R"({"error":""})"), "err "},
      {Script::json(400, R"({"error":5})"), "err Не удалось выполнить запрос"},
      {Script::json(404, R"({})"), "err Не удалось выполнить запрос"},
      {Script::json(302, R"({"error":"moved"})"), "err moved"}, // no Location: final answer
      {Script::html(502, "<html>Bad Gateway</html>"), "err Некорректный ответ сервера оплаты"},
      {Script::html(200, ""), "err Некорректный ответ сервера оплаты"},
  };
  for (const auto& row : rows) {
    // Each turn sets the same method and path again, so the loop relies on the newest script being
    // the one that is served.
    peer.route("POST", kCheck, row.script);
    EXPECT_EQ(answer(donate_check_player("12345", cfg)), row.want) << row.script.body;
  }
}

TEST_F(DonateTest, BrokenAnswersAndNoAnswer) {
  Script stall = Script::json(200, R"({"data":1})");
  stall.fault = Script::Fault::StallAfterHeaders;
  Script cut = Script::json(200, R"({"data":{"paymentUrl":"https://pay/x"}})");
  cut.fault = Script::Fault::CutOff;
  Script silent = Script::json(200, "{}");
  silent.fault = Script::Fault::NeverAnswer;
  struct Row {
    Script script;
    const char* want;
  };
  // What separates the two texts is whether an answer had begun: once headers have arrived, a
  // stalled or cut body counts as a bad answer, while total silence counts as no connection.
  const Row rows[] = {
      {stall, "err Некорректный ответ сервера оплаты"},
      {cut, "err Некорректный ответ сервера оплаты"},
      {silent, "err Нет связи с сервером оплаты"},
  };
  for (const auto& row : rows) {
    peer.route("POST", kCreate, row.script);
    EXPECT_EQ(answer(donate_create(100, "1", "e", true, cfg)), row.want);
  }
  // A copy, so that only this last call is pointed at the closed port and cfg keeps the live
  // peer's address.
  ServiceConfig refused = cfg;
  {
    fake::ServicePeer gone; // closed again at once: its port refuses
    refused.payment_root = gone.root();
  }
  EXPECT_EQ(answer(donate_check_player("1", refused)), "err Нет связи с сервером оплаты");
}

TEST_F(DonateTest, OfferNotAcceptedSendsNothing) {
  // The route exists so that a request sent by mistake would be answered and recorded; the empty
  // request list then shows that the refusal comes before any network traffic.
  peer.route("POST", kCreate, Script::json(200, R"({"data":{}})"));
  EXPECT_EQ(answer(donate_create(500, "12345", "e", false, cfg)), "err Нужно принять оферту");
  EXPECT_TRUE(peer.requests().empty());
}

// ---- The commands, pointed at the fake through the endpoint overrides ----------

std::pair<bool, std::string> invoke(fake::FakeApp& app, const std::string& name, const json& args) {
  // Called again for each row of the table, so registration has to report success on repeated
  // calls too.
  EXPECT_TRUE(register_core_commands());
  auto a = fake::invoke_and_wait(app, name, args);
  EXPECT_TRUE(a.handled) << name;
  // A rejection arrives as its text in JSON form.
  return {a.ok, a.message()};
}

TEST_F(DonateTest, CommandsDecodeInOrderAndAnswerTheData) {
#ifndef BRENVO_TESTING
  GTEST_SKIP() << "endpoint overrides exist in test builds only";
#else
  // The commands are given no ServiceConfig here, so the override is what leads them to the fake
  // peer. It is not tied to the fixture and has to be taken back at the end of the test.
  set_test_endpoints(json{{"apiRoot", peer.root()}}.dump());
  fake::FakeApp app;
  peer.route("POST", kCreate, Script::json(200, R"({"data":{"paymentUrl":"https://pay/1"}})"));
  peer.route("POST", kCheck, Script::json(200, R"({"data":{"gameId":"5","exists":true}})"));
  const std::string pre = "invalid args `";
  struct Row {
    std::string name;
    json args;
    std::pair<bool, std::string> want;
  };
  // The third row has a wrong gameId, no email and a wrong offerAccepted, yet only gameId is
  // named: decoding stops at the first bad argument. Five of the seven rows fail before anything
  // is sent, which leaves the two requests counted below.
  const Row rows[] = {
      {"donate_create",
       {{"amount", "500"}, {"gameId", "1"}, {"email", "e"}, {"offerAccepted", true}},
       {false, pre + "amount` for command `donate_create`: invalid type: string \"500\", expected "
                     "f64"}},
      {"donate_create",
       {{"amount", 500}, {"gameId", "1"}, {"email", "e"}},
       {false, pre + "offerAccepted` for command `donate_create`: command donate_create missing "
                     "required key offerAccepted"}},
      {"donate_create",
       {{"amount", 500}, {"gameId", 1}, {"offerAccepted", "x"}},
       {false, pre + "gameId` for command `donate_create`: invalid type: integer `1`, expected a "
                     "string"}},
      {"donate_check_player",
       {{"gameId", nullptr}},
       {false, pre + "gameId` for command `donate_check_player`: invalid type: null, expected a "
                     "string"}},
      {"donate_create",
       {{"amount", 500}, {"gameId", "1"}, {"email", "e"}, {"offerAccepted", false}},
       {false, "Нужно принять оферту"}},
      {"donate_create",
       {{"amount", 500}, {"gameId", "1"}, {"email", "e"}, {"offerAccepted", true}},
       {true, R"({"paymentUrl":"https://pay/1"})"}},
      {"donate_check_player", {{"gameId", "5"}}, {true, R"({"exists":true,"gameId":"5"})"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(invoke(app, row.name, row.args), row.want) << row.args.dump();
  // Only the two calls that got past their arguments and the offer reached the service.
  EXPECT_EQ(peer.requests().size(), 2u);
  set_test_endpoints(std::nullopt);
#endif
}

} // namespace
} // namespace brenvo
