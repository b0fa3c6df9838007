// Question answering against a fake model server on 127.0.0.1 that records
// every request body: the fixed answers, the greeting rule, the context cut,
// the body byte for byte and each kind of reply.
#include "core/assistant/ask.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/chat_server.h"
#include "fakes/subprocess.h"

namespace brenvo {
namespace {

using nlohmann::json;

// Set while the program's globals are built, so before any test sends a request. Overwrite is 0: a
// NO_PROXY already in the environment keeps its value, and setenv still returns 0.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
const std::string kNothingFound =
    "В законке Brenvo этого нет. Уточни статью, пункт или слово — например PG, тонировка, задержание.";

// Repeats whole strings, so a two-byte Cyrillic letter is never split; n counts letters there, not
// bytes.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// Built as text, not as a json object, so that key order and number spelling are compared too.
// Keys stand in alphabetical order, as nlohmann::json sorts them. The long decimals are floats
// widened to double: 0.05f prints as 0.05000000074505806, while 0.25 is exact and stays short.
std::string expected_body(int max_tokens, const std::string& user) {
  return R"({"frequency_penalty":0.25,"max_tokens":)" + std::to_string(max_tokens) +
         R"(,"messages":[{"content":)" + json(ai_system_prompt()).dump() +
         R"(,"role":"system"},{"content":)" + json(user).dump() +
         R"(,"role":"user"}],"min_p":0.05000000074505806,"presence_penalty":0.15000000596046448,)"
         R"("repeat_penalty":1.1799999475479126,"temperature":0.2800000011920929,"top_k":40,)"
         R"("top_p":0.8199999928474426})";
}

class AskTest : public ::testing::Test {
protected:
  fake::FakeApp app;
  fake::ModelServer model;

  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs against a model that did not
    // start.
    ASSERT_TRUE(kNoProxy && model.running());
    ASSERT_TRUE(register_core_commands());
    point_at(model.port());
  }
  // The override is not held by the fixture and would outlast it; gtest runs this even after a
  // failed SetUp.
  void TearDown() override { set_test_endpoints(std::nullopt); }

  void point_at(int port) { set_test_endpoints(json{{"ai", {{"port", port}}}}.dump()); }
  fake::Answer ask(const std::string& question, const std::string& context) {
    // Events pile up in the app across questions; clearing them first makes notes() speak of the
    // latest question alone.
    app.events.clear();
    return fake::invoke_and_wait(app, "dirudoz_ai_ask", {{"question", question}, {"context", context}});
  }
  // "note pct" of each note sent.
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.events_copy()) {
      // Any other event sent while a question is answered fails the test here, without stopping
      // it.
      EXPECT_EQ(event, "dirudoz:ai");
      // dump() keeps the number's type visible: a floating 20 gives "20.0", an integer would give
      // "20".
      out.push_back(payload["note"].get<std::string>() + " " + payload["pct"].dump());
    }
    return out;
  }
};

TEST(AiSystemPrompt, IsTheTwentyNineLinesOfTheFixture) {
  const std::string fixture =
      fake::read_file(std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/assistant/system_prompt.txt");
  EXPECT_EQ(ai_system_prompt(), fixture);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = fixture.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(fixture.substr(start, nl - start));
  // The last line has no line feed after it, so the loop leaves it out. A fixture ending in a line
  // feed would add an empty thirtieth line here.
  lines.push_back(fixture.substr(start));
  ASSERT_EQ(lines.size(), 29u);
  // Numbered from one, as an editor shows them, hence the subtraction below.
  for (size_t empty : {3, 10, 17, 24, 27})
    EXPECT_EQ(lines[empty - 1], "") << empty;
  EXPECT_NE(lines[14].find("1–3"), std::string::npos);
  EXPECT_EQ(lines[4].substr(0, 2), "- ");
}

// Letter case is ignored, in Cyrillic too. "кукла" begins with "ку" and "hip" with "hi", but a
// letter follows, so neither greets; a full stop or comma after the word also rules it out.
TEST(QuestionIsGreeting, AWordAloneOrBeforeABlankOrBang) {
  struct Case {
    const char* q;
    bool greeting;
  } cases[] = {
      {"Привет!", true},      {"Добрый вечер", true}, {"ЗдРаВсТвУйТе", true}, {"здравствуй", true},
      {"ку", true},           {"Hi there", true},     {"HELLO!!", true},      {"хай", true},
      {"хайп", false},        {"привет.", false},     {"привет, как дела", false},
      {"кукла", false},       {"hip", false},         {"Что за статья?", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(question_is_greeting(c.q), c.greeting) << c.q;
}

TEST_F(AskTest, SendsTheBodyByteForByteAndAnswersTheReply) {
  // The content is given as raw JSON, so the inner quotes make it a string; other tests pass null
  // or a number the same way.
  model.set_content("\"Это нарушение ПГ, пункт 1.1.\"");
  auto a = ask("  Что будет за ПГ?\n", "\n Статья 1.1 ПГ — предупреждение.\t");
  EXPECT_EQ(a.pair(), std::make_pair(true, json("Это нарушение ПГ, пункт 1.1.").dump()));
  const std::string user = "Вопрос игрока:\nЧто будет за ПГ?\n\nНайденные пункты законки (отвечай "
                           "только по ним):\nСтатья 1.1 ПГ — предупреждение.\n\nДай нормальный "
                           "ответ: сначала объясни, потом укажи пункт и наказание.";
  // Must be fatal: the next line indexes the list.
  ASSERT_EQ(model.bodies().size(), 1u);
  EXPECT_EQ(model.bodies()[0], expected_body(380, user));
  EXPECT_EQ(notes(), (std::vector<std::string>{"Думаю 20.0", "Обрабатываю 48.0", "Отправляю ответ 96.0"}));

  // A greeting goes alone, without its context, and shorter.
  auto g = ask(" Привет! ", "Статья 1.1");
  EXPECT_TRUE(g.ok) << g;
  ASSERT_EQ(model.bodies().size(), 2u);
  EXPECT_EQ(model.bodies()[1], expected_body(140, "Привет!"));
  EXPECT_EQ(notes(), (std::vector<std::string>{"Думаю 20.0", "Обрабатываю 50.0", "Отправляю ответ 96.0"}));
}

// First case: the first 5,500 of 6,000 characters end in the blank, which is gone from what is
// sent, so the text is trimmed after the cut as well. Second case: 5,504 characters with the
// blanks; cutting before the trim would keep two blanks and only 5,498 letters.
TEST_F(AskTest, TheContextIsCutAt5500ScalarValues) {
  struct Case {
    const char* what;
    std::string context;
    std::string sent;
  } cases[] = {
      // Two bytes each: a byte cut would keep half as many letters.
      {"6,000 letters, a blank at the cut", repeat("ж", 5499) + " " + repeat("ж", 500), repeat("ж", 5499)},
      {"exactly 5,500 after the trim", "  " + repeat("ё", 5500) + "  ", repeat("ё", 5500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One server serves both cases, so requests are counted from here.
    size_t before = model.bodies().size();
    auto a = ask("Что это?", c.context);
    ASSERT_TRUE(a.ok) << a;
    ASSERT_EQ(model.bodies().size(), before + 1);
    json sent = json::parse(model.bodies().back());
    EXPECT_EQ(sent["messages"][1]["content"], ask_user_message("Что это?", c.sent));
  }
}

TEST_F(AskTest, FixedAnswersAndTheSwitchedOffModel) {
  // Blank passages for a non-greeting: the fixed text, no request.
  auto dotted = ask("привет.", " \n ");
  EXPECT_EQ(dotted.pair(), std::make_pair(true, json(kNothingFound).dump()));
  EXPECT_EQ(notes(), std::vector<std::string>{"Думаю 20.0"});
  EXPECT_TRUE(model.bodies().empty());

  model.set_health(503);
  EXPECT_EQ(ask("Что это?", "Статья").error(), "Модель выключена");
  // Taken after the 503 question, so that any later contact with this server would show as a
  // difference.
  int probes = model.probes();
  int closed = 0;
  {
    // Lives only to obtain a port number; once it is destroyed at the end of the block, nothing of
    // this test listens there.
    fake::ModelServer gone;
    closed = gone.port();
  }
  point_at(closed);
  struct Case {
    const char* question;
    bool ok;
    std::string text;
  } cases[] = {
      {" \u00A0\n", true, "Напиши вопрос по закону или правилу Brenvo."},
      {"", true, "Напиши вопрос по закону или правилу Brenvo."},
      {"Привет", false, "Модель выключена"},
      {"Что за статья 5.1?", false, "Модель выключена"},
  };
  for (const auto& c : cases) {
    auto a = ask(c.question, "Статья 5.1");
    EXPECT_EQ(a.ok, c.ok) << c.question;
    // A success carries the answer as JSON text, quotes included; an error is the plain text.
    EXPECT_EQ(a.message(), c.ok ? json(c.text).dump() : c.text) << c.question;
    EXPECT_TRUE(notes().empty());
  }
  // Neither the blank questions nor those sent to the closed port reached the first server.
  EXPECT_EQ(model.probes(), probes);
  EXPECT_TRUE(model.bodies().empty());

  auto missing = fake::invoke_and_wait(app, "dirudoz_ai_ask", {{"question", "Что?"}});
  EXPECT_EQ(missing.error(), "invalid args `context` for command `dirudoz_ai_ask`: command "
                             "dirudoz_ai_ask missing required key context");
}

// The shortest accepted answer is measured in bytes after trimming: "Нет." is 3 × 2 + 1 = 7 and
// counts as empty, "Нет!!" is 3 × 2 + 2 = 8 and passes. The 500 case carries a usable body to show
// that the status alone decides.
TEST_F(AskTest, EachKindOfReply) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::optional<std::string> answer; // none: the error below
    std::string error;                 // the whole text, or its prefix when it ends in ": "
  } cases[] = {
      {"500", 500, fake::chat_reply("\"Ответ модели по делу.\""), {}, "Модель ответила 500 Internal Server Error"},
      {"not JSON", 200, "<html>ошибка</html>", {}, "Непонятный ответ модели: "},
      {"no choices", 200, R"({"object":"chat.completion"})", {}, "Модель вернула пустой ответ"},
      {"no choice", 200, R"({"choices":[]})", {}, "Модель вернула пустой ответ"},
      {"null content", 200, fake::chat_reply("null"), {}, "Модель вернула пустой ответ"},
      {"number content", 200, fake::chat_reply("12345678"), {}, "Модель вернула пустой ответ"},
      {"seven bytes", 200, fake::chat_reply("\" Нет. \""), {}, "Модель вернула пустой ответ"},
      {"eight bytes", 200, fake::chat_reply("\"Нет!!\""), "Нет!!", ""},
      {"line feeds around", 200, fake::chat_reply("\"\\n\\nОтвет **x**\\n\\nещё\\n\""),
       "Ответ **x**\n\nещё", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model.set_reply(c.status, c.body);
    auto a = ask("Что за статья 5.1?", "Статья 5.1");
    if (c.answer) {
      EXPECT_EQ(a.pair(), std::make_pair(true, json(*c.answer).dump()));
      EXPECT_EQ(notes().back(), "Отправляю ответ 96.0");
    } else {
      EXPECT_FALSE(a.ok) << a;
      // The size check comes first because size() - 2 would wrap around on a shorter text. Only
      // the prefix is compared, as the parser's own wording follows it.
      if (c.error.size() > 2 && c.error.substr(c.error.size() - 2) == ": ")
        EXPECT_EQ(a.error().substr(0, c.error.size()), c.error);
      else
        EXPECT_EQ(a.error(), c.error);
      // A failed reply ends the notes at the waiting stage; the 96.0 note belongs to answers that
      // are accepted.
      EXPECT_EQ(notes().back(), "Обрабатываю 48.0");
    }
  }
}

} // namespace
} // namespace brenvo
