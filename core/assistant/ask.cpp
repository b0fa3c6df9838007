/*
 * Puts a player's question to the model server and turns the reply into plain text or a Russian
 * error. ai_ask decides the path: a blank question or blank passages end in a fixed text that
 * counts as success, a greeting goes out alone, and other questions travel with their passages.
 * ai_chat_request then checks the reply in stages, from transport and status to JSON shape and
 * length. Between calls only the system prompt is kept, built on first use.
 */
#include "core/assistant/ask.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/assistant/ai_seams.h"
#include "platform/http.h"
#include "platform/lower_case.h"

namespace brenvo {

namespace http = platform::http;

namespace {

// The size must match the list: a slot left over would hold a null pointer, which ai_system_prompt
// would append as a C string.
constexpr std::array<const char*, 29> kPromptLines = {
    "Ты — помощник справочника игрока Brenvo. Тебя зовут Zurazod.",
    "Ты помогаешь найти закон или правило проекта и объяснить его простыми словами.",
    "",
    "Роль:",
    "- отвечаешь только по найденным пунктам законки Brenvo (КоАП, УК, правила, законы с форума);",
    "- говоришь как старший игрок: коротко, ясно, по делу;",
    "- если спрашивают «что это» — объясни;",
    "- если спрашивают «какая статья / какой пункт» — найди и назови номер;",
    "- если спрашивают «что будет / какое наказание» — укажи санкцию из пункта.",
    "",
    "Как отвечать:",
    "1. Сначала прямой ответ на вопрос одним-двумя предложениями.",
    "2. Потом пункт: кодекс или правила, номер, суть.",
    "3. Если есть наказание — отдельной строкой: «Наказание: …».",
    "4. Если пунктов несколько — выбери 1–3 самых точных, не перечисляй всё подряд.",
    "5. 4–8 предложений. Живой русский, без канцелярита и без воды.",
    "",
    "Запрещено:",
    "- выдумывать статьи, пункты, штрафы, сроки, время мероприятий;",
    "- писать «Вопрос:» и «Заметки:»;",
    "- повторять одну и ту же фразу;",
    "- отвечать по законам реальной России, если этого нет в найденных пунктах;",
    "- говорить, что ты ChatGPT, Qwen или нейросеть.",
    "",
    "Если в найденных пунктах нет ответа:",
    "«В законке Brenvo этого нет. Уточни статью, пункт или слово — например PG, тонировка, задержание.»",
    "",
    "На приветствие:",
    "«Привет. Я помощник по законам и правилам Brenvo. Спроси статью, пункт или ситуацию — найду и объясню.»"};

// Written in lower case, since question_is_greeting lowers only the question.
constexpr std::array<std::string_view, 10> kGreetings = {
    "привет", "здравствуй", "здравствуйте", "добрый", "доброе",
    "доброго", "хай",        "ку",           "hello",  "hi"};

constexpr size_t kContextMax = 5500; // scalar values
constexpr int kGreetingTokens = 140;
constexpr int kQuestionTokens = 380;
constexpr unsigned kChatTimeout = 180;
// Measured after trimming: "Нет." is 7 bytes in UTF-8 and is refused, while four Cyrillic letters
// just pass.
constexpr size_t kAnswerMin = 8; // bytes

constexpr const char* kBlankQuestion = "Напиши вопрос по закону или правилу Brenvo.";
constexpr const char* kNothingFound =
    "В законке Brenvo этого нет. Уточни статью, пункт или слово — например PG, тонировка, "
    "задержание.";

// The first max scalar values of a UTF-8 text.
std::string_view first_scalars(std::string_view s, size_t max) {
  size_t i = 0;
  for (size_t n = 0; n < max && i < s.size(); ++n) {
    // Only the decoded length matters, so the cut falls between characters: "Да!" with max 2 ends
    // at byte 4. The result is a view into the caller's text.
    size_t len;
    (void)utf8_decode_at(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

// A float setting as the server reads it: widened, not rounded to decimals.
double widened(float f) { return static_cast<double>(f); }

} // namespace

const std::string& ai_system_prompt() {
  static const std::string prompt = [] {
    std::string out;
    for (size_t i = 0; i < kPromptLines.size(); ++i) {
      if (i)
        out += '\n';
      out += kPromptLines[i];
    }
    return out;
  }();
  return prompt;
}

bool question_is_greeting(std::string_view q) {
  const std::string low = platform::lower_case(std::string(q));
  for (std::string_view w : kGreetings) {
    if (low == w)
      return true;
    // The size test guards the index, which is the byte right after the word. "привет всем"
    // matches; "привет, всем" and "хайвей" do not, as another byte follows the word.
    if (low.size() > w.size() && low.compare(0, w.size(), w) == 0 &&
        (low[w.size()] == ' ' || low[w.size()] == '!'))
      return true;
  }
  return false;
}

std::string ask_user_message(std::string_view q, std::string_view context) {
  std::string out = "Вопрос игрока:\n";
  out += q;
  out += "\n\nНайденные пункты законки (отвечай только по ним):\n";
  out += context;
  out += "\n\nДай нормальный ответ: сначала объясни, потом укажи пункт и наказание.";
  return out;
}

// Widening shows in the numbers sent: 0.05f goes out as 0.05000000074505806, not 0.05. The 0.25 is
// exact in both types and needs none.
std::string ai_chat_body(const std::string& system, const std::string& user, int max_tokens) {
  // Free-form JSON: std::map keys, so byte order.
  nlohmann::json body = {
      {"frequency_penalty", 0.25},
      {"max_tokens", max_tokens},
      {"messages",
       {nlohmann::json{{"content", system}, {"role", "system"}},
        nlohmann::json{{"content", user}, {"role", "user"}}}},
      {"min_p", widened(0.05f)},
      {"presence_penalty", widened(0.15f)},
      {"repeat_penalty", widened(1.18f)},
      {"temperature", widened(0.28f)},
      {"top_k", 40},
      {"top_p", widened(0.82f)},
  };
  // Compact, with Cyrillic left unescaped. The replace handler puts U+FFFD for invalid UTF-8,
  // where the default would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> ai_chat_request(const std::string& system, const std::string& user,
                                    int max_tokens) {
  http::Client client;
  if (client.init_error())
    return err("Не удалось создать соединение: " + client.init_error()->text());
  http::Request request = ai_request(
      http::post_json(ai_server_base() + "/v1/chat/completions", ai_chat_body(system, user, max_tokens)));
  request.timeout_seconds = kChatTimeout;
  std::string raw;
  http::Outcome outcome = client.fetch(request, raw);
  if (!outcome.head) {
    std::string why = outcome.error ? outcome.error->text() : http::error_text(http::ErrorKind::Request);
    return err("Модель не ответила: " + why);
  }
  // Tested before the status, so a reply that fails here is reported by this reason even when its
  // status is an error too.
  if (!outcome.ok()) {
    std::string why = outcome.error ? outcome.error->text() : http::error_text(http::ErrorKind::Body);
    return err("Непонятный ответ модели: " + why);
  }
  if (outcome.head->status < 200 || outcome.head->status > 299)
    return err("Модель ответила " + http::status_text(outcome.head->status));
  nlohmann::json doc;
  try {
    // The parser rejects invalid UTF-8, so bad bytes are replaced first and do not cost the whole
    // answer.
    doc = nlohmann::json::parse(utf8_lossy(raw));
  } catch (const std::exception& e) {
    return err(std::string("Непонятный ответ модели: ") + e.what());
  }
  std::string content;
  // Each level is checked before it is entered, because a wrong type would throw outside the try
  // above. Any mismatch leaves content empty and ends in the empty-answer error below.
  if (doc.is_object() && doc.contains("choices") && doc["choices"].is_array() &&
      !doc["choices"].empty()) {
    const nlohmann::json& first = doc["choices"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object()) {
      const nlohmann::json& message = first["message"];
      if (message.contains("content") && message["content"].is_string())
        content = message["content"].get<std::string>();
    }
  }
  std::string_view answer = trim_ws(content);
  if (answer.size() < kAnswerMin)
    return err("Модель вернула пустой ответ");
  // answer is a view into the local content, so it is copied out here.
  return std::string(answer);
}

Result<std::string> ai_ask(shell::App& app, const std::string& question,
                           const std::string& context) {
  const std::string_view q = trim_ws(question);
  // Comes before the probe, so a blank question gets its hint even while the server is down.
  if (q.empty())
    return std::string(kBlankQuestion);
  if (!ai_server_healthy())
    return err("Модель выключена");
  emit_ai_note(app, "Думаю", 20);
  Result<std::string> answer = err("");
  if (question_is_greeting(q)) {
    emit_ai_note(app, "Обрабатываю", 50);
    answer = ai_chat_request(ai_system_prompt(), std::string(q), kGreetingTokens);
  } else {
    std::string_view c = trim_ws(context);
    // Trimmed before the cut so that leading blanks do not use up the limit, and again after it
    // because the cut may end on white space.
    c = trim_ws(first_scalars(c, kContextMax));
    // Reached only after the probe: with the server down, blank passages give the error instead of
    // this text.
    if (c.empty())
      return std::string(kNothingFound);
    emit_ai_note(app, "Обрабатываю", 48);
    answer = ai_chat_request(ai_system_prompt(), ask_user_message(q, c), kQuestionTokens);
  }
  // Leaves before the last note, which is shown only when there is an answer to deliver.
  if (!answer)
    return answer;
  emit_ai_note(app, "Отправляю ответ", 96);
  return answer;
}

namespace {

struct AskArgs {
  std::string question;
  std::string context;
};

Result<std::string> ask_command(CommandContext& c, const AskArgs& a) {
  auto answer = ai_ask(c.app, a.question, a.context);
  if (!answer)
    return err(answer.error());
  return to_answer(nlohmann::json(*answer));
}

} // namespace

void register_ask_commands(CommandRegistry& r) {
  // A request may wait up to kChatTimeout seconds, so this runs as a task, unlike the chat history
  // commands, which use RunMode::Main.
  r.add("dirudoz_ai_ask", RunMode::Task, ask_command,
        field<&AskArgs::question>("question", arg::text),
        field<&AskArgs::context>("context", arg::text));
}

} // namespace brenvo
