// A page answer as the scripts that hand it to the view: a large one in
// pieces of bounded size, cut between characters, that join into the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/internal.h"

namespace {

using shell::json;
using shell::gtk::answer_delivery_script;
using shell::gtk::answer_delivery_scripts;
using shell::gtk::kAnswerPieceBytes;

// The text a script hands over: its second argument, a JSON string literal.
std::string handed(const std::string& script, const std::string& fn) {
  const std::string head = "window." + fn + " && window." + fn + "(\"7\",";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  return json::parse(script.substr(head.size(), script.size() - head.size() - 2))
      .get<std::string>();
}

TEST(GtkAnswerPieces, ALargeFrameGoesInBoundedPiecesThatJoinIntoIt) {
  const std::string cyr = "\xd0\xb9"; // two bytes of UTF-8
  struct Case {
    const char* what;
    std::string frame;
    size_t scripts;
  };
  // A two-byte character across each cut at kAnswerPieceBytes.
  std::string straddling(kAnswerPieceBytes - 1, 'a');
  for (int i = 0; i < 3; ++i)
    straddling += cyr + std::string(kAnswerPieceBytes - 2, 'b');
  const std::vector<Case> cases = {
      {"small", R"({"ok":true,"value":"x"})", 1},
      {"one piece exactly", std::string(kAnswerPieceBytes, 'q'), 1},
      {"a data URL of 2.5 pieces",
       R"({"ok":true,"value":"data:image/png;base64,)" +
           std::string(kAnswerPieceBytes * 5 / 2, 'A') + "\"}",
       3},
      {"characters across the cuts", straddling, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto scripts = answer_delivery_scripts("7", std::string(c.frame));
    ASSERT_EQ(scripts.size(), c.scripts);
    std::string joined;
    for (size_t i = 0; i < scripts.size(); ++i) {
      const bool last = i + 1 == scripts.size();
      const std::string piece = handed(scripts[i], last ? "__brenvoAnswer" : "__brenvoAnswerPart");
      EXPECT_LE(piece.size(), kAnswerPieceBytes);
      // Whole characters: no piece begins with a continuation byte.
      ASSERT_FALSE(piece.empty());
      EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "piece " << i;
      joined += piece;
    }
    EXPECT_EQ(joined, c.frame);
    if (c.scripts == 1) {
      EXPECT_EQ(scripts[0], answer_delivery_script("7", std::string(c.frame)));
    }
  }
}

} // namespace
