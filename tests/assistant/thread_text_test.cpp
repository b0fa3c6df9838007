// The text taken from a thread page: the opening post's blocks, else every
// block of the page, each extracted line by line, by the parse helper.
#include "core/assistant/page_parse.h"

#include <gtest/gtest.h>
#include <gumbo.h>
#include <signal.h>

#include "core/assistant/thread_text.h"

namespace brenvo {
namespace {

std::string block(const std::string& text, const std::string& cls = "bbWrapper") {
  return "<div class=\"" + cls + "\">" + text + "</div>";
}

std::string page(const std::string& body) {
  return "<!DOCTYPE html><html><head><title>Тема</title></head><body>" + body + "</body></html>";
}

std::string times(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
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
      {"control characters become replacement characters, three bytes for one",
       page(block(std::string(5000, '\x01'))), times("\xEF\xBF\xBD", 5000)},
      {"replacement characters are text like any other",
       page(block("\xEF\xBF\xBD\xEF\xBF\xBD " + e90)), "\xEF\xBF\xBD\xEF\xBF\xBD " + e90},
      {"nothing to take", page("<p>" + e90 + "</p>"), ""},
      {"the post's real block after 300 nested empty ones",
       page("<article class=\"message\">" + times("<div class=\"bbWrapper\">", 300) +
            times("</div>", 300) + block(e90) + "</article>"),
       e90},
      {"a page's real block after 300 nested empty ones",
       page(times("<div class=\"bbWrapper\">", 300) + times("</div>", 300) + block(e90)), e90},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thread_text(c.html), c.text) << c.what;
}

// Whatever the markup around it, a post the parser builds into its tree is
// read: implied end tags, misnested formatting, foster parenting, templates,
// foreign content and the other odd corners of the tree builder.
TEST(ThreadText, ShapesOfAnyKindAroundThePostAreRead) {
  const std::string text = "Статья 1. Игрок соблюдает правила сервера и не мешает другим игрокам.";
  const std::string post =
      "<article class=\"message message--post\">" + block(text) + "</article>";
  struct Case {
    const char* what;
    std::string html;
  } cases[] = {
      {"paragraphs closed by their divs", page(times("<div><p>x</div>", 300) + post)},
      {"items without end tags", page("<ul>" + times("<li><p>пункт", 300) + "</ul>" + post)},
      {"definitions, options and cells without end tags",
       page("<dl>" + times("<dt>a<dd><p>b", 300) + "</dl><select>" + times("<option>c", 300) +
            "</select><table>" + times("<tr><td><p>d", 300) + "</table>" + post)},
      {"misnested formatting", page(times("<b><i>x</b></i>", 600) + post)},
      {"many formatting elements left open", page(times("<b><i><u>x", 200) + post)},
      {"formatting closed past blocks", page(times("<b><div></b>", 600) + post)},
      {"nested tables", page(times("<table><tr><td>", 100) + post + times("</td></tr></table>", 100))},
      {"the post fostered out of a table", page("<table><tr><td>x</td></tr>" + post + "</table>")},
      {"templates", page(times("<template><div><p>x</template>", 300) + post)},
      {"svg with HTML breaking out", page(times("<svg><g><path d=\"M0\"/><b>x</b></g></svg>", 300) + post)},
      {"math with annotations",
       page("<math><annotation-xml encoding=\"text/html\"><p>x</p></annotation-xml><mi>y</mi></math>" +
            post)},
      {"style inside a select", page("<select><style>x</style></select>" + post)},
      {"stray end tags", page(times("</div></p></li></td>", 600) + post)},
      {"unclosed divs", page(times("<div>", 600) + post)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_text(c.html), text) << c.what;
    // The helper is never sanitized (shadow memory would hide the parse from
    // its address-space limit), so its walk of the tree runs here too, where
    // the sanitizers watch it, and must give what the helper answered.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, c.html.data(), c.html.size());
    EXPECT_EQ(thread_text_of(out->document, c.html.size()), text) << c.what;
    gumbo_destroy_output(&options, out);
  }
}

// The helper's memory and time are held to budgets, whatever the shape: a
// page past them is unusable, one within them is parsed. Past its memory the
// helper ends by its abort, past its time by the profiling timer's signal:
// never SIGSYS, which only a call the filter forbids may cause.
TEST(ThreadText, TheParseStopsAtItsBudgets) {
  const std::string text(100, 't');
  const std::string clones =
      "<div><b x=\"" + std::string(20000, 'A') + "\"></div>" + times("<div>x</div>", 2000);
  const std::string scans = times("<div>", 2000) + "<b>" + std::string(400000, 'x');
  struct Case {
    const char* what;
    std::string html;
    ParseBudget budget;
    int ends; // the helper's exit status: 0 when the page is parsed
  } cases[] = {
      {"formatting cloned at every text, 40 MB",
       page(clones),
       {32u << 20, 60'000'000'000},
       128 + SIGABRT},
      {"the same with room", page(clones), {160u << 20, 60'000'000'000}, 0},
      {"a stack scanned at every character, seconds",
       page(scans),
       {64u << 20, 50'000'000},
       128 + SIGPROF},
      {"the same with time", page(scans), {64u << 20, 60'000'000'000}, 0},
      {"a plain page", page(block(text)), parse_budget(page(block(text)).size()), 0},
  };
  for (const auto& c : cases) {
    PageParse p = parse_thread_page(c.html, c.budget);
    EXPECT_EQ(p.answered, c.ends == 0) << c.what;
    EXPECT_EQ(p.status, c.ends) << c.what << ": " << p.error;
  }
  // The default budget skips a page whose clones cost the square of its
  // size: 440 KB that would take 4 GB.
  const std::string squares =
      "<div><b x=\"" + std::string(200000, 'A') + "\"></div>" + times("<div>x</div>", 20000);
  const std::string whole = page(block(text) + squares + block(text));
  PageParse p = parse_thread_page(whole, parse_budget(whole.size()));
  EXPECT_FALSE(p.answered);
  EXPECT_EQ(p.status, 128 + SIGABRT) << p.error;
}

// A page may cost at most 1 GiB or a quarter of the machine's memory, the
// lesser, whatever its size: a parse that grows past that is stopped.
TEST(ThreadText, APageCostsAtMostAQuarterOfTheMachineAndAGigabyte) {
  constexpr uint64_t GiB = uint64_t{1} << 30, MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t machine;
    size_t page;
    uint64_t bytes;
  } cases[] = {
      {16 * GiB, 100, 100'000 + 64 * MiB},     {16 * GiB, 5'000'000, GiB},
      {64 * GiB, 16 * MiB, GiB},               {2 * GiB, 5'000'000, 512 * MiB},
      {1 * GiB, 150'000, 150'000'000 + 64 * MiB}, {1 * GiB, 500'000, 256 * MiB},
  };
  for (const auto& c : cases) {
    testing::set_machine_memory(c.machine);
    EXPECT_EQ(parse_budget(c.page).bytes, c.bytes) << c.machine << " " << c.page;
  }
  // Bare paragraphs cost the parse about 100 times their size: 3 MB of them
  // fit a machine of 16 GiB, not one of 1 GiB.
  const std::string text(100, 't');
  const std::string html = page(block(text) + times("<p>x", 750'000));
  testing::set_machine_memory(1 * GiB);
  EXPECT_FALSE(parse_thread_page(html, parse_budget(html.size())).answered);
  testing::set_machine_memory(16 * GiB);
  EXPECT_EQ(thread_text(html), text);
  testing::set_machine_memory(0);
}

// Pages that fail one of the parser's assertions (it is built with them on)
// end the helper with an abort; the page is unusable, and the next one is
// read as before. Found by spliced fragments of foreign content and tables.
TEST(ThreadText, APageThatEndsTheParserCostsThatPageAlone) {
  const std::string text(100, 't');
  const char* pages[] = {
      "<table><math><mi><![CDATA[f]]>>",
      "<math><thead><mo><table><table><a><td></td></table>><template></template></body>",
      "<table><math><ms><![CDATA[f]]>>",
      "<table><math><annotation-xml encoding=\"text/html\"><![CDATA[f]]><",
      "<table><math><mo><![CDATA[f]]><",
      "<table><math><select><mi><select><td>",
  };
  for (const char* html : pages) {
    const std::string whole = page(html) + block(text);
    PageParse p = parse_thread_page(whole, parse_budget(whole.size()));
    EXPECT_FALSE(p.answered) << html;
    EXPECT_EQ(p.status, 128 + SIGABRT) << html << ": " << p.error;
    EXPECT_EQ(thread_text(std::string(html) + block(text)), "") << html;
    EXPECT_EQ(thread_text(page(block(text))), text);
  }
}

// Blocks nested in blocks are each extracted by themselves; the text stays
// in proportion to the page.
TEST(ThreadText, NestedBlocksCostInProportionToThePage) {
  const std::string words = times("слово ", 2000);
  std::string html = page(times("<div class=\"bbWrapper\">", 400) + words + times("</div>", 400));
  std::string text = thread_text(html);
  EXPECT_EQ(text.rfind("слово слово", 0), 0u);
  EXPECT_LE(text.size(), 2 * html.size());
}

} // namespace
} // namespace brenvo
