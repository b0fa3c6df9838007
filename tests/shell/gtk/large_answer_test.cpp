// A large page answer as the page takes it, and the scripts that hand it
// over: in pieces of bounded size, cut between characters, that join into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/engine.h"
#include "shell/gtk/internal.h"

namespace {

using shell::json;
using shell::gtk::answer_delivery_script;
using shell::gtk::answer_delivery_scripts;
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

// The text a script hands over: its second argument, a JSON string literal.
std::string handed(const std::string& script, const std::string& fn) {
  const std::string head = "window." + fn + " && window." + fn + "(\"7\",";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  return json::parse(script.substr(head.size(), script.size() - head.size() - 2))
      .get<std::string>();
}

TEST(GtkLargeAnswers, ALargeAnswerGoesInBoundedPiecesThatJoinIntoWhatThePageTakes) {
  const std::string cyr = "\xd0\xb9"; // two bytes of UTF-8
  // A two-byte character across each cut at kAnswerPieceBytes.
  std::string straddling(kAnswerPieceBytes - 1, 'a');
  for (int i = 0; i < 3; ++i)
    straddling += cyr + std::string(kAnswerPieceBytes - 2, 'b');
  const std::string url = "data:image/png;base64," + std::string(kAnswerPieceBytes * 5 / 2, 'A');
  struct Case {
    const char* what;
    bool ok;
    std::string value_json;
    size_t scripts;
    const char* last;  // the page's entry for the last piece
    std::string taken; // what the pieces join into
  };
  const std::vector<Case> cases = {
      {"small", true, R"("x")", 1, "__brenvoAnswer", R"({"ok":true,"value":"x"})"},
      {"an error", false, R"("нет")", 1, "__brenvoAnswer", R"({"ok":false,"error":"нет"})"},
      {"a data URL of 2.5 pieces", true, json(url).dump(), 3, "__brenvoAnswerText", url},
      {"a text with characters across the cuts", true, json(straddling).dump(), 4,
       "__brenvoAnswerText", straddling},
      {"a list of it", true, json::array({straddling}).dump(), 5, "__brenvoAnswer",
       shell::answer_frame(true, json::array({straddling}).dump())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto scripts = answer_delivery_scripts("7", c.ok, std::string(c.value_json));
    ASSERT_EQ(scripts.size(), c.scripts);
    std::string joined;
    for (size_t i = 0; i < scripts.size(); ++i) {
      const bool last = i + 1 == scripts.size();
      const std::string piece = handed(scripts[i], last ? c.last : "__brenvoAnswerPart");
      EXPECT_LE(piece.size(), kAnswerPieceBytes);
      // Whole characters: no piece begins with a continuation byte.
      ASSERT_FALSE(piece.empty());
      EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "piece " << i;
      joined += piece;
    }
    EXPECT_TRUE(joined == c.taken) << joined.substr(0, 80);
    if (c.scripts == 1) {
      EXPECT_EQ(scripts[0], answer_delivery_script("7", std::string(c.taken)));
    }
  }
}

} // namespace
