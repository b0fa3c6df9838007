// Pages nobody designed the parse for: spliced fragments of the tree
// builder's odd corners (tables, foreign content, templates, formatting,
// forms, raw text), run through the real parse helper one page after another
// for as long as asked. The process that runs them must live through every
// page; what ended a helper is counted by its status and, for the parser's
// assertions, by the line it printed.
//   parse-fuzz SECONDS SEED [OUT_DIR [corner]]
// Prints the figures every minute and at the end; OUT_DIR (made when missing)
// receives the first pages of each kind of end (site.N.html). With "corner"
// every page draws from the corners where the parser's assertions were seen
// to fail. A folder it cannot write to ends the run at once, with a message.
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/assistant/page_parse.h"

namespace {

const std::vector<std::string> kFragments = {
    "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "</th>", "<tbody>",
    "</tbody>", "<thead>", "</thead>", "<tfoot>", "<caption>", "</caption>", "<colgroup>",
    "<col>", "<table><tr><td>", "</td></tr></table>", "<math>", "</math>", "<mi>", "</mi>",
    "<mo>", "<mn>", "<ms>", "<mtext>", "<mglyph>", "<malignmark>", "<annotation-xml>",
    "<annotation-xml encoding=\"text/html\">", "<annotation-xml encoding=\"application/xhtml+xml\">",
    "</annotation-xml>", "<svg>", "</svg>", "<foreignObject>", "</foreignObject>", "<desc>",
    "<title>", "</title>", "<g>", "<path d=\"M0\"/>", "<svg/>", "<![CDATA[f]]>", "<![CDATA[",
    "]]>", ">", "<template>", "</template>", "<select>", "</select>", "<option>", "<optgroup>",
    "<frameset>", "</frameset>", "<frame>", "<noframes>", "<a>", "</a>", "<a href=x>", "<b>",
    "</b>", "<i>", "</i>", "<nobr>", "</nobr>", "<font color=red>", "<font size=2>", "</font>",
    "<s>", "<u>", "<em>", "</em>", "<code>", "<big>", "<tt>", "<strike>", "<form>", "</form>",
    "<button>", "</button>", "<p>", "</p>", "<li>", "</li>", "<ul>", "</ul>", "<ol>", "<dd>",
    "<dt>", "<dl>", "<h1>", "</h1>", "<h2>", "<pre>", "<listing>", "<textarea>", "</textarea>",
    "<plaintext>", "<xmp>", "</xmp>", "<iframe>", "</iframe>", "<noembed>", "<noscript>",
    "</noscript>", "<script>", "</script>", "<style>", "</style>", "<head>", "</head>",
    "<body>", "</body>", "<html>", "</html>", "<!-- c -->", "<!--", "-->", "<!DOCTYPE html>",
    "<!doctype x>", "&amp;", "&#0;", "&#x110000;", "&notin", "x", "текст", " ", "\n",
    "<input type=hidden>", "<input>", "<hr>", "<br>", "</br>", "<image>", "<isindex>",
    "<keygen>", "<ruby>", "<rb>", "<rt>", "<rp>", "<rtc>", "<marquee>", "</marquee>",
    "<object>", "</object>", "<applet>", "<div>", "</div>", "<span>", "</span>", "<article>",
    "<section>", "<main>", "<menu>", "<menuitem>", "<address>", "<center>", "<area>",
    "<embed>", "<img>", "<param>", "<source>", "<track>", "<wbr>", "<base>", "<link>",
    "<meta>", "<meta charset=utf-8>", "<bgsound>", "<basefont>", "<label>", "<fieldset>",
    "<legend>", "<details>", "<summary>", "<dialog>", "<search>", "<div class=\"bbWrapper\">",
    "<article class=\"message\">", std::string("\0", 1), "<a><table><a>", "<b><p>", "</b></p>", "<table><math>",
    "<math><thead>", "<math><table>", "<svg><td>", "<td><math>", "<caption><math>",
    "<select><table>", "<template><td>", "<template><tr>", "<template><col>", "<template><frame>",
    "<frameset><template>", "<table><template>", "<table><select>", "<table><input>",
    "<table><form>", "<table><style>", "<table><script>", "x<table>x", "<table>x<tr>x",
};

// Where the parser's assertions were seen to fail: foreign content, raw
// text and templates met inside tables. Every other page draws from these.
const std::vector<std::string> kCorner = {
    "<table>", "</table>", "<table><table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "<thead>",
    "<tbody>", "<caption>", "</caption>", "<colgroup>", "<math>", "</math>", "<svg>", "</svg>",
    "<mi>", "<mo>", "<mn>", "<ms>", "<mtext>", "<annotation-xml encoding=\"text/html\">",
    "<foreignObject>", "<desc>", "<title>", "<![CDATA[f]]>", ">", "<", "x", "<template>",
    "</template>", "<a>", "<b>", "<p>", "<select>", "</body>", "<html>", "</html>", "<frameset>",
};

bool g_corner_only = false;

std::string page(std::mt19937_64& rng) {
  std::uniform_int_distribution<size_t> coin(0, 3), count(1, 24);
  const std::vector<std::string>& from =
      g_corner_only ? kCorner : (coin(rng) < 2 ? kFragments : kCorner);
  std::uniform_int_distribution<size_t> pick(0, from.size() - 1);
  std::string html;
  if (coin(rng) == 0)
    html = "<!DOCTYPE html><html><head><title>t</title></head><body>";
  size_t n = count(rng);
  for (size_t i = 0; i < n; ++i) {
    const std::string& f = from[pick(rng)];
    // A fragment now and then cut short, as a page cut at any byte would be.
    if (coin(rng) == 0 && f.size() > 1)
      html += f.substr(0, std::uniform_int_distribution<size_t>(1, f.size() - 1)(rng));
    else
      html += f;
  }
  if (coin(rng) != 0)
    html += "<div class=\"bbWrapper\">Правила сервера: игрок соблюдает порядок и не мешает "
            "другим игрокам на сервере.</div>";
  return html;
}

// The assertion's site ("parser.c: handle_in_table"), else the status.
std::string kind_of(const brenvo::PageParse& p) {
  if (p.answered)
    return "answered";
  if (p.status < 0)
    return "not run: " + p.error;
  size_t at = p.error.find("src/");
  if (at != std::string::npos) {
    size_t end = p.error.find(": Assertion", at);
    std::string site = p.error.substr(at, end == std::string::npos ? 40 : end - at);
    size_t colon = site.find(':'), second = site.find(':', colon + 1);
    if (colon != std::string::npos && second != std::string::npos)
      site.erase(colon, second - colon); // the function, not its line
    return site;
  }
  return "status " + std::to_string(p.status);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "corner")) {
    std::fprintf(stderr, "usage: parse-fuzz SECONDS SEED [OUT_DIR [corner]]\n");
    return 2;
  }
  const auto seconds = std::chrono::seconds(std::stol(argv[1]));
  std::mt19937_64 rng(std::stoull(argv[2]));
  const std::string out_dir = argc > 3 ? argv[3] : "";
  g_corner_only = argc > 4;
  if (!out_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (ec || !std::filesystem::is_directory(out_dir)) {
      std::fprintf(stderr, "parse-fuzz: cannot make the folder %s: %s\n", out_dir.c_str(),
                   (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
      return 2;
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto report_at = start + std::chrono::minutes(1);
  std::map<std::string, size_t> kinds;
  size_t pages = 0, bytes = 0;
  auto report = [&] {
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f s: %zu pages (%zu bytes), %.0f pages/s\n", s, pages, bytes, pages / s);
    for (const auto& [k, n] : kinds)
      std::printf("  %8zu  %s\n", n, k.c_str());
    std::fflush(stdout);
  };
  while (Clock::now() - start < seconds) {
    std::string html = page(rng);
    brenvo::PageParse p = brenvo::parse_thread_page(html, brenvo::parse_budget(html.size()));
    std::string kind = kind_of(p);
    size_t seen = ++kinds[kind];
    ++pages;
    bytes += html.size();
    if (!p.answered && seen <= 20 && !out_dir.empty()) {
      std::string name = kind;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      const std::string path = out_dir + "/" + name + "." + std::to_string(seen) + ".html";
      std::ofstream file(path, std::ios::binary);
      file << html;
      file.close();
      if (!file) {
        std::fprintf(stderr, "parse-fuzz: cannot write %s\n", path.c_str());
        return 2;
      }
    }
    if (Clock::now() >= report_at) {
      report();
      report_at += std::chrono::minutes(1);
    }
  }
  report();
  return 0;
}
