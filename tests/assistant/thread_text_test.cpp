// The text taken from a thread page: the opening post's blocks, else every
// block of the page, each extracted line by line.
#include "core/assistant/thread_text.h"
#include "core/assistant/html_shape.h"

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

std::string times(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// Nesting, attribute lists and tag counts the parser would take the square of
// their size for are told before parsing; markup it reads as text (raw text,
// comments, script data) neither hides tags nor adds them.
TEST(HtmlShape, TellsPagesTooCostlyToParse) {
  const size_t over = kHtmlDepthBound + 1;
  const std::string divs = times("<div>", over);
  std::string attrs;
  for (size_t i = 0; i <= kHtmlAttributeBound; ++i)
    attrs += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  struct Case {
    const char* what;
    std::string html;
    bool cheap;
  } cases[] = {
      {"well-formed nesting at the bound",
       page(times("<div>", kHtmlDepthBound - 2) + block("x") + times("</div>", kHtmlDepthBound - 2)),
       true},
      {"unclosed divs past the bound", page(divs), false},
      {"self-closing HTML elements stay open", page(times("<div/>", over)), false},
      {"stray end tags close nothing", page(times("<div></b>", over)), false},
      {"a formatting element closed past a block", page(times("<b><div></b>", over)), false},
      {"paragraphs, items and cells without end tags",
       page(times("<p>a", 3000) + "<ul>" + times("<li>b", 3000) + "</ul><table><tr>" +
            times("<td>c", 3000) + "</table>"),
       true},
      {"void elements", page(times("<br><img src=x><input>", 3000)), true},
      {"tags in raw text, RCDATA and comments",
       page("<script>var s = '" + divs + "'; if (a<b) {}</script><style>" + divs +
            "</style><textarea>" + divs + "</textarea><title>" + divs + "</title><!-- " + divs +
            " -->"),
       true},
      {"an abrupt comment ends at once", page("<!-->" + divs + "-->"), false},
      {"a comment ends at --!>", page("<!-- x --!>" + divs + "-->"), false},
      {"a bogus comment ends at the first >", page("<? x >" + divs), false},
      {"an end tag must end its name", page("<style></stylex>" + divs + "</style>"), true},
      {"escaped script data keeps a nested script's end tag",
       page("<script><!--<script></script>" + divs), true},
      {"and ends at the next one", page("<script><!--<script></script></script>" + divs), false},
      {"a quote opens a value only after =", page("<div x\"y>" + divs + "\""), false},
      {"a quoted > does not end the tag", page("<div title=\">" + divs + "\">"), true},
      {"SVG: self-closing elements and CDATA",
       page(times("<svg viewBox=\"0 0 1 1\"><path d=\"M0\"/><use href=\"#i\"/></svg>", 3000) +
            "<svg><![CDATA[" + divs + "]]></svg>"),
       true},
      {"self-closing foreign elements nested", page("<svg>" + times("<g>", over)), false},
      {"HTML again inside an integration point",
       page("<svg><foreignObject>" + times("<div/>", over)), false},
      {"MathML text holds HTML raw text", page("<math><mi><style>" + divs + "</style></mi></math>"),
       true},
      {"CDATA outside foreign content is a bogus comment", page("<![CDATA[ >" + divs + "]]>"), false},
      {"a breakout from foreign content", page("<svg><div>x</div></svg>"), false},
      {"raw text inside a select is markup", page("<select><style>x</style></select>"), false},
      {"a tag with too many attributes", page("<div" + attrs + ">x</div>"), false},
      {"the body's attributes gather", page(times("<body a b c d e f g h>", 65)), false},
      {"more tags than any thread page", page(times("<br>", kHtmlTagBound + 1)), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(html_shape_within(c.html), c.cheap) << c.what;
}

// Blocks nested in blocks are each extracted by themselves; the text stays
// in proportion to the page.
TEST(ThreadText, NestedBlocksCostInProportionToThePage) {
  const std::string words = times("слово ", 2000);
  std::string html = page(times("<div class=\"bbWrapper\">", 400) + words + times("</div>", 400));
  std::string text = thread_text(html);
  EXPECT_EQ(text.rfind("слово слово", 0), 0u);
  EXPECT_LE(text.size(), 2 * html.size());
  // A page too deep to parse gives nothing.
  EXPECT_EQ(thread_text(page(times("<div>", kHtmlDepthBound + 1) + block(words))), "");
}

} // namespace
} // namespace brenvo
