// The chat history through its two commands: what is kept, the refusals of a
// malformed list (the file untouched), the stored layout byte for byte, and a
// load that answers the file as written or nothing.
#include "core/assistant/chat_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/dispatch.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ChatHistoryTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  fake::FakeApp app;

  void SetUp() override { ASSERT_TRUE(register_core_commands()); }

  std::string file() const { return folders.data_dir() + "/dirudoz/ai/chat.json"; }
  void seed(const std::string& text) {
    fs::create_directories(fs::path(file()).parent_path());
    fake::write_file(file(), text);
  }
  fake::Answer save(const json& args) {
    return fake::invoke_and_wait(app, "dirudoz_ai_chat_save", args, fake::kAtOnce);
  }
  fake::Answer load() { return fake::invoke_and_wait(app, "dirudoz_ai_chat_load", {}, fake::kAtOnce); }
};

json line(uint64_t id, const std::string& role, const std::string& text) {
  return json{{"id", id}, {"role", role}, {"text", text}};
}

TEST(ChatLineKeep, OnlyRealQuestionsAndAnswers) {
  struct Case {
    const char* role;
    const char* text;
    bool kept;
  } cases[] = {
      {"user", "Что за статья 12.1?", true},
      {"ai", "Ответ", true},
      {"AI", "Ответ", false},
      {"system", "Ответ", false},
      {"", "Ответ", false},
      {"user", "", false},
      {"user", " \n\r\n\t", false},
      {"ai", "\u00A0\u2003", false},
      {"ai", "Думаю", false},
      {"ai", "Думаю…", false},
      {"ai", "Обрабатываю", false},
      {"ai", "Переосмысливаю", false},
      {"ai", "Отправляю ответ", false},
      {"ai", " Думаю…", true},
      {"ai", "Думаю ", true},
      {"ai", "думаю", true},
      {"ai", "Думаю...", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat_line_keep(ChatLine{1, c.role, c.text}), c.kept) << c.role << " / " << c.text;
}

TEST_F(ChatHistoryTest, MalformedListsAreRefusedAndTheFileStays) {
  const std::string before = "[\n  {\n    \"id\": 1,\n    \"role\": \"user\",\n    \"text\": \"старое\"\n  }\n]";
  const std::string prefix = "invalid args `lines` for command `dirudoz_ai_chat_save`: ";
  struct Case {
    const char* what;
    json args;
    std::string cause;
  } cases[] = {
      {"no lines", json::object(), "command dirudoz_ai_chat_save missing required key lines"},
      {"not a list", {{"lines", line(1, "user", "x")}}, "invalid type: map, expected a sequence"},
      {"fraction", {{"lines", {line(1, "user", "a"), json{{"id", 2.5}, {"role", "ai"}, {"text", "b"}}}}},
       "invalid type: floating point `2.5`, expected u64 at /1/id"},
      {"whole number written as a fraction", {{"lines", {json::parse(R"({"id":1.0,"role":"ai","text":"b"})")}}},
       "invalid type: floating point `1.0`, expected u64 at /0/id"},
      {"exponent", {{"lines", {json::parse(R"({"id":1e2,"role":"ai","text":"b"})")}}},
       "invalid type: floating point `100.0`, expected u64 at /0/id"},
      {"negative", {{"lines", {json{{"id", -1}, {"role", "ai"}, {"text", "b"}}}}},
       "invalid value: integer `-1`, expected u64 at /0/id"},
      {"past 64 bits", {{"lines", {json::parse(R"({"id":18446744073709551616,"role":"ai","text":"b"})")}}},
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at /0/id"},
      {"no text", {{"lines", {json{{"id", 1}, {"role", "ai"}}}}}, "missing field `text` at /0"},
      {"text a number", {{"lines", {json{{"id", 1}, {"role", "ai"}, {"text", 5}}}}},
       "invalid type: integer `5`, expected a string at /0/text"},
      {"short array", {{"lines", {json{1, "ai"}}}}, "invalid length 2, expected struct ChatLine with 3 elements at /0"},
      {"long array", {{"lines", {json{1, "ai", "x", "y"}}}},
       "invalid length 4, expected struct ChatLine with 3 elements at /0"},
      {"a text for a line", {{"lines", {"Привет"}}}, "invalid type: string \"Привет\", expected struct ChatLine at /0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(before);
    auto a = save(c.args);
    EXPECT_FALSE(a.ok) << a;
    EXPECT_EQ(a.error(), prefix + c.cause);
    EXPECT_EQ(fake::read_file(file()), before);
  }
  // A key the page gave twice: the payload holds its last value and the
  // shell's note of the repeat.
  shell::Call twice = fake::page_call("dirudoz_ai_chat_save", {{"lines", {line(1, "user", "b")}}});
  twice.payload.duplicates = {"/lines/0/text"};
  auto a = fake::invoke_and_wait(app, std::move(twice), fake::kAtOnce);
  EXPECT_EQ(a.error(), prefix + "duplicate field `text` at /0");
  EXPECT_EQ(fake::read_file(file()), before);
}

TEST_F(ChatHistoryTest, SaveWritesTheIndentedLayoutAndLoadReadsItBack) {
  auto empty = save({{"lines", json::array()}});
  EXPECT_EQ(empty.pair(), std::make_pair(true, std::string("[]")));
  EXPECT_EQ(fake::read_file(file()), "[]");

  // An extra key is dropped, the array form is read, the text is kept as it
  // came (blanks included); only what JSON needs is escaped.
  json lines = {json{{"id", 7}, {"role", "user"}, {"text", "Что такое \"ПГ\"?\n "}, {"extra", true}},
                json{8, "ai", "Нарушение — ПГ"}};
  auto a = save({{"lines", lines}});
  const std::string compact =
      R"([{"id":7,"role":"user","text":"Что такое \"ПГ\"?\n "},{"id":8,"role":"ai","text":"Нарушение — ПГ"}])";
  EXPECT_EQ(a.pair(), std::make_pair(true, compact));
  EXPECT_EQ(fake::read_file(file()), "[\n"
                                     "  {\n"
                                     "    \"id\": 7,\n"
                                     "    \"role\": \"user\",\n"
                                     "    \"text\": \"Что такое \\\"ПГ\\\"?\\n \"\n"
                                     "  },\n"
                                     "  {\n"
                                     "    \"id\": 8,\n"
                                     "    \"role\": \"ai\",\n"
                                     "    \"text\": \"Нарушение — ПГ\"\n"
                                     "  }\n"
                                     "]");
  EXPECT_EQ(load().pair(), std::make_pair(true, compact));
  // Nothing but the file itself is left in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(file()).parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ChatHistoryTest, SaveDropsWaitingLinesAndKeepsTheLast200) {
  // 300 lines, every fifth a waiting text: 240 worth keeping, of which the
  // newest 200 are stored and answered.
  json lines = json::array();
  json want = json::array();
  for (uint64_t id = 1; id <= 300; ++id) {
    bool waiting = id % 5 == 0;
    json l = line(id, id % 2 ? "user" : "ai", waiting ? "Обрабатываю" : "строка " + std::to_string(id));
    lines.push_back(l);
    if (!waiting)
      want.push_back(l);
  }
  want.erase(want.begin(), want.begin() + 40);
  ASSERT_EQ(want.size(), 200u);
  EXPECT_EQ(want.front()["id"], 51);
  auto a = save({{"lines", lines}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(json::parse(a.text), want);
  EXPECT_EQ(json::parse(load().text), want);
}

// Every whole line of the file is answered, a line that cannot be read left
// out alone; a file that is no list answers nothing. Loading writes nothing.
TEST_F(ChatHistoryTest, LoadAnswersEveryWholeLineAndLeavesTheFile) {
  const std::string one = R"([{"id":1,"role":"user","text":"a"}])";
  struct Case {
    const char* what;
    std::string text;
    std::string answer;
  } cases[] = {
      {"empty file", "", "[]"},
      {"empty list", "[]", "[]"},
      {"trailing text", R"([{"id":1,"role":"user","text":"a"}] x)", one},
      {"an object", R"({"id":1,"role":"user","text":"a"})", "[]"},
      {"a line without text", R"([{"id":1,"role":"user","text":"a"},{"id":2,"role":"ai"}])", one},
      {"a key twice", R"([{"id":1,"role":"user","text":"a","text":"b"}])", "[]"},
      {"a fractional id", R"([{"id":1.5,"role":"user","text":"a"}])", "[]"},
      {"byte-order mark", "\xEF\xBB\xBF[{\"id\":1,\"role\":\"user\",\"text\":\"a\"}]", one},
      {"not UTF-8", "[{\"id\":1,\"role\":\"user\",\"text\":\"\xFF\"}]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.text);
    EXPECT_EQ(load().pair(), std::make_pair(true, c.answer));
    EXPECT_EQ(fake::read_file(file()), c.text);
  }
  fs::remove(file());
  EXPECT_EQ(load().pair(), std::make_pair(true, std::string("[]")));

  // A hand-edited file of 300 lines, waiting texts among them and white space
  // around: all of it, neither cut nor cleaned.
  json lines = json::array();
  for (uint64_t id = 1; id <= 300; ++id)
    lines.push_back(json{id, id % 2 ? "user" : "other", id % 3 ? "строка" : "Думаю"});
  seed("\n  " + lines.dump() + " \n");
  auto a = load();
  ASSERT_TRUE(a.ok) << a;
  json got = json::parse(a.text);
  ASSERT_EQ(got.size(), 300u);
  EXPECT_EQ(got[2], line(3, "user", "Думаю"));
  EXPECT_EQ(got[1], line(2, "other", "строка"));
}

std::vector<std::string> errors_told(fake::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : app.events_copy())
    if (name == "dirudoz:error")
      out.push_back(payload.get<std::string>());
  return out;
}

// One damaged line of 150 costs that line alone: the load answers the other
// 149, the page's save keeps the file aside as it was before it writes, and
// the reference window is told once where the original is. A line end ends
// any text, so a text ending in one backslash or left open costs its own
// line; one cut by a quote inside it is not read.
TEST_F(ChatHistoryTest, ADamagedHistoryIsKeptAsideByTheFirstSaveAndToldOnce) {
  std::vector<ChatLine> all;
  for (uint64_t id = 1; id <= 150; ++id)
    all.push_back(ChatLine{id, id % 2 ? "user" : "ai", "строка " + std::to_string(id)});
  const std::string whole_text = chat_file_text(all);
  // Line k's id is on line 3 + 5 * (k - 1) of the file, its value at
  // character 11; its text two lines below, the value at character 13.
  const struct {
    const char* what;
    std::string from, to;
    uint64_t line;
    std::string said;
  } cases[] = {
      {"an id that is no number", "\"id\": 75,", "\"id\": 75a,", 75,
       "сообщение 75; текст испорчен со строки 373, знака 11"},
      {"a text ending in one backslash", R"("строка 20")", R"("строка 20\")", 20,
       "сообщение 20; текст испорчен со строки 100, знака 13"},
      {"a text left open", R"("строка 20")", R"("строка 20)", 20,
       "сообщение 20; текст испорчен со строки 100, знака 13"},
      {"a quote inside a text", R"("строка 20")", R"("строка "20"")", 20,
       "сообщение 20; текст испорчен со строки 100, знака 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(file()).parent_path());
    (void)app.take_events();
    std::string text = whole_text;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    seed(text);
    std::vector<ChatLine> whole = all;
    whole.erase(whole.begin() + static_cast<std::ptrdiff_t>(c.line - 1));
    json answered = json::array();
    for (const ChatLine& l : whole)
      answered.push_back(line(l.id, l.role, l.text));
    auto loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded;
    EXPECT_EQ(json::parse(loaded.text), answered);
    EXPECT_EQ(fake::read_file(file()), text);
    EXPECT_TRUE(errors_told(app).empty());

    auto saved = save({{"lines", answered}});
    ASSERT_TRUE(saved.ok) << saved;
    EXPECT_EQ(json::parse(saved.text), answered);
    EXPECT_EQ(fake::read_file(file()), chat_file_text(whole));
    EXPECT_EQ(fake::read_file(file() + ".damaged-1"), text);
    EXPECT_EQ(errors_told(app),
              std::vector<std::string>{
                  "Файл истории чата прочитан не полностью (не прочитано: " + c.said +
                  "). Исходный файл перенесён в " + file() + ".damaged-1"});
    // Read whole now: the next save keeps nothing more aside and tells nothing.
    ASSERT_TRUE(save({{"lines", answered}}).ok);
    EXPECT_EQ(errors_told(app).size(), 1u);
    EXPECT_FALSE(fs::exists(file() + ".damaged-2"));
  }
}

// A history that is a link: the save writes the link's target, and the link stays.
TEST_F(ChatHistoryTest, SaveWritesTheTargetOfALink) {
  const std::string elsewhere = folders.data_dir() + "/../elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(fs::path(file()).parent_path());
  fake::write_file(elsewhere + "/history.json", "[]");
  fs::create_symlink(elsewhere + "/history.json", file());
  auto a = save({{"lines", {line(1, "user", "Вопрос")}}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fake::read_file(elsewhere + "/history.json"),
            chat_file_text({ChatLine{1, "user", "Вопрос"}}));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(elsewhere))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

} // namespace
} // namespace brenvo
