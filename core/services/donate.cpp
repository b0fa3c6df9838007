/*
 * Sends player checks and payment orders to the payment server as JSON POSTs and turns each reply
 * into either a JSON value or one error text. Both donate calls build a body and hand it to
 * payment_request, which alone deals with transport, decoding and status. The command handlers ask
 * service_config() for the settings on every call and pass the result through answer_of.
 */
#include "core/services/donate.h"

#include "core/app/dispatch.h"
#include "core/services/remote_body.h"
#include "platform/http.h"

namespace brenvo {

namespace http = platform::http;
using nlohmann::json;

namespace {
constexpr const char* kNoConnection = "Нет связи с сервером оплаты";
constexpr const char* kBadAnswer = "Некорректный ответ сервера оплаты";
constexpr const char* kFailed = "Не удалось выполнить запрос";
constexpr const char* kOfferNeeded = "Нужно принять оферту";
} // namespace

Result<json> payment_request(const std::string& path, const json& body, const ServiceConfig& cfg) {
  http::Client client;
  if (client.init_error())
    return err(client.init_error()->text());
  http::Request request = http::post_json(cfg.payment_root + path, body.dump());
  request.timeout_seconds = cfg.payment_timeout_s;
  std::string text;
  http::Outcome outcome = client.fetch(request, text);
  // Without a head no status ever came, which is told apart from a reply that began and then
  // failed.
  if (!outcome.head)
    return err(kNoConnection);
  // The body is decoded before the status is looked at: an HTML error page
  // is a bad answer, not a refusal.
  if (!outcome.ok())
    return err(kBadAnswer);
  // An empty body is not JSON either, so even a 204 without one ends as kBadAnswer.
  auto doc = decode_remote_json(text);
  if (!doc)
    return err(kBadAnswer);
  int status = outcome.head->status;
  if (status < 200 || status > 299) {
    // Only a string "error" is passed on: {"error":"x"} gives "x", while {"error":{"code":1}} or
    // an array gives kFailed.
    if (doc->is_object()) {
      auto e = doc->find("error");
      if (e != doc->end() && e->is_string())
        return err(e->get<std::string>());
    }
    return err(kFailed);
  }
  if (doc->is_object()) {
    auto data = doc->find("data");
    // Presence decides, not content: {"data":null} returns null, while {"ok":true} falls through
    // and is returned whole.
    if (data != doc->end())
      return *data;
  }
  // doc is an optional, so without the move the whole tree would be copied.
  return std::move(*doc);
}

Result<json> donate_check_player(const std::string& game_id, const ServiceConfig& cfg) {
  return payment_request("/api/v1/payments/check-player", json{{"gameId", game_id}}, cfg);
}

Result<json> donate_create(double amount, const std::string& game_id, const std::string& email,
                           bool offer_accepted, const ServiceConfig& cfg) {
  // Checked before anything is sent, which is why the body below can carry a constant true.
  if (!offer_accepted)
    return err(kOfferNeeded);
  // A double, so that 500 goes out as 500.0.
  json body{{"amount", amount}, {"email", email}, {"gameId", game_id}, {"offerAccepted", true}};
  return payment_request("/api/v1/payments/create", body, cfg);
}

namespace {

// An error's text goes on unchanged; only a success reaches to_answer.
Result<std::string> answer_of(const Result<json>& r) {
  if (!r)
    return err(r.error());
  return to_answer(*r);
}

struct CheckPlayerArgs {
  std::string gameId;
};

struct CreateArgs {
  double amount = 0;
  std::string gameId;
  std::string email;
  bool offerAccepted = false;
};

Result<std::string> donate_check_player_command(CommandContext&, const CheckPlayerArgs& a) {
  return answer_of(donate_check_player(a.gameId, service_config()));
}

Result<std::string> donate_create_command(CommandContext&, const CreateArgs& a) {
  return answer_of(donate_create(a.amount, a.gameId, a.email, a.offerAccepted, service_config()));
}

} // namespace

void register_donate_commands(CommandRegistry& r) {
  r.add("donate_check_player", RunMode::Task, donate_check_player_command,
        field<&CheckPlayerArgs::gameId>("gameId", arg::text));
  r.add("donate_create", RunMode::Task, donate_create_command,
        field<&CreateArgs::amount>("amount", arg::number),
        field<&CreateArgs::gameId>("gameId", arg::text),
        field<&CreateArgs::email>("email", arg::text),
        field<&CreateArgs::offerAccepted>("offerAccepted", arg::flag));
}

} // namespace brenvo
