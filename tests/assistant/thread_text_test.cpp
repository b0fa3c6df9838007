// The text taken from a thread page: the opening post's blocks, else every
// block of the page, each extracted line by line.
#include "core/assistant/thread_text.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

std::string block(const std::string& text, const std::string& cls = "bbWrapper") {
  return "<div class=\"" + cls + "\">" + text + "</div>";
}

std::string page(const std::string& body) {
  return "<!DOCTYPE html><html><head><title>Тема</title></head><body>" + body + "</body></html>";
}

TEST(ThreadText, PostBlocksElsePageBlocks) {
  const std::string a10(10, 'a'), b30(30, 'b'), c60(60, 'c'), d35(35, 'd'), e90(90, 'e');
  const std::string f50(50, 'f'), g45(45, 'g');
  struct Case {
    const char* what;
    std::string html;
    std::string text;
  } cases[] = {
      {"post blocks of 10, 30 and 60 bytes",
       page("<article class=\"message message--post\">" + block(a10) + block(b30) + block(c60) +
            "</article>" + block(e90)),
       b30 + "\n\n" + c60},
      {"no post: the page's blocks of 40 bytes and more", page(block(d35) + block(e90)), e90},
      {"a post under 80 bytes falls back to the whole page",
       page(block(g45) + "<article class=\"message\">" + block(f50) + "</article>"),
       g45 + "\n\n" + f50},
      {"the first post in document order, whichever selector it meets",
       page("<article class=\"message\">" + block(e90) +
            "</article><article class=\"message--post\">" + block(c60 + c60) + "</article>"),
       e90},
      {"the post element itself is one of its blocks",
       page("<article class=\"bbWrapper message--post\">" + c60 + block(b30) + "</article>"),
       c60 + "\n" + b30 + "\n\n" + b30},
      {"nested blocks of the page, each by itself",
       page(block(f50 + block(g45))), f50 + "\n" + g45 + "\n\n" + g45},
      {"classes compare whole and case for case, only on an article",
       page("<article class=\"message--posts\">" + block(a10) + "</article>" +
            "<article class=\"Message\">" + block(a10) + "</article>" +
            "<div class=\"message--post\">" + block(a10) + "</div>" + block(e90, "x\tbbWrapper") +
            block(c60, "bbwrapper")),
       e90},
      {"script and style text counts, comments do not",
       page(block("<script>var x = 1;</script><style>p{}</style><!-- скрыто -->" + g45)),
       "var x = 1;\np{}\n" + g45},
      {"no-break spaces, line breaks and blanks",
       page(block("Статья&nbsp;&nbsp;12.1\n\n\n  Задержание\r\n игрока <b> за</b>   нарушение "
                  "правил сервера Brenvo")),
       "Статья 12.1\nЗадержание\nигрока\nза\nнарушение правил сервера Brenvo"},
      {"replacement characters are text like any other",
       page(block("\xEF\xBF\xBD\xEF\xBF\xBD " + e90)), "\xEF\xBF\xBD\xEF\xBF\xBD " + e90},
      {"nothing to take", page("<p>" + e90 + "</p>"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thread_text(c.html), c.text) << c.what;
}

} // namespace
} // namespace brenvo
