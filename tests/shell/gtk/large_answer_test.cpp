// A large page answer as the page fetches it, and the store that keeps it
// for the document it answers until that document has taken it, piece by
// piece.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/engine.h"
#include "shell/gtk/internal.h"

namespace {

using shell::json;
using shell::gtk::AnswerStore;
using shell::gtk::kAnswerPath;
using shell::gtk::kAnswerPieceBytes;
using shell::gtk::large_answer;
using shell::gtk::LargeAnswer;

TEST(GtkLargeAnswers, ATextValueGoesAsItselfAndAnyOtherAsItsFrame) {
  const std::string url = "data:image/png;base64," + std::string(3 << 20, 'A') + "+/=";
  const std::string escaped = "кот \"в\" \\ сапогах\n\t\x01 end";
  struct Case {
    const char* what;
    bool ok;
    std::string value_json;
    bool text;
    std::string body; // for a frame: what it parses to, dumped
  };
  const std::vector<Case> cases = {
      {"a data URL", true, json(url).dump(), true, url},
      {"a text with escapes", true, json(escaped).dump(), true, escaped},
      {"a text written with \\u escapes", true, json(escaped).dump(-1, ' ', true), true, escaped},
      {"the empty text", true, "\"\"", true, ""},
      {"a list", true, R"(["a",{"b":1}])", false, R"({"ok":true,"value":["a",{"b":1}]})"},
      {"an error", false, json(escaped).dump(), false,
       json({{"ok", false}, {"error", escaped}}).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LargeAnswer a = large_answer(c.ok, std::string(c.value_json));
    EXPECT_EQ(a.text, c.text);
    if (c.text) {
      EXPECT_TRUE(a.body == c.body) << a.body.substr(0, 80);
    } else {
      EXPECT_EQ(a.body, shell::answer_frame(c.ok, c.value_json));
      EXPECT_EQ(json::parse(a.body).dump(), c.body);
    }
  }
}

// The pieces that path/0, path/1, ... give, joined, and how many there were.
std::pair<std::string, size_t> fetch_all(AnswerStore& store, const std::string& path,
                                         const void* view) {
  std::string joined;
  size_t n = 0;
  while (auto piece = store.take(path + "/" + std::to_string(n), view)) {
    EXPECT_LE(piece->size, kAnswerPieceBytes);
    joined.append(*piece->body, piece->at, piece->size);
    ++n;
  }
  return {joined, n};
}

TEST(GtkLargeAnswers, AnAnswerIsTakenOnceInPiecesByItsOwnViewWhileItsDocumentLives) {
  AnswerStore store;
  int view = 0, other = 0; // the views are only compared
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::string body(kAnswerPieceBytes * 2 + 7, 'x');
  body.front() = '<';
  body.back() = '>';
  ASSERT_EQ(shell::gtk::answer_pieces(body.size()), 3u);
  EXPECT_EQ(shell::gtk::answer_pieces(kAnswerPieceBytes), 1u);
  EXPECT_EQ(shell::gtk::answer_pieces(0), 1u);
  const std::string path = store.keep(&view, gone, "k1", {body, true});
  EXPECT_EQ(path, std::string(kAnswerPath) + "k1");

  for (const std::string& wrong :
       {path + "/3", path + "/", path + "/-1", path + "/1x", path,
        std::string(kAnswerPath) + "k2/0", std::string("/k1/0"), std::string("/index.html")})
    EXPECT_FALSE(store.take(wrong, &view)) << wrong;
  EXPECT_FALSE(store.take(path + "/0", &other)) << "another view's request";
  // Any piece again until the last is served.
  auto second = store.take(path + "/1", &view);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->text);
  EXPECT_EQ(second->at, kAnswerPieceBytes);
  auto [joined, pieces] = fetch_all(store, path, &view);
  EXPECT_EQ(pieces, 3u);
  EXPECT_TRUE(joined == body);
  EXPECT_FALSE(store.take(path + "/0", &view)) << "taken after its last piece";
  EXPECT_EQ(store.size(), 0u);
  // The empty answer is one empty piece.
  const std::string empty = store.keep(&view, gone, "k0", {"", false});
  auto none = store.take(empty + "/0", &view);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size, 0u);
  EXPECT_EQ(store.size(), 0u);

  // A document that goes before it fetched its answer leaves nothing behind.
  const std::string left = store.keep(&view, gone, "k3", {"left", false});
  auto next = std::make_shared<std::atomic<bool>>(false);
  const std::string mine = store.keep(&view, next, "k4", {"mine", false});
  gone->store(true);
  EXPECT_FALSE(store.take(left + "/0", &view));
  EXPECT_EQ(store.size(), 1u);
  next->store(true);
  store.sweep();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.take(mine + "/0", &view));
}

} // namespace
