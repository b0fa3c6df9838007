// The forum index against a fake forum of 49 thread pages on 127.0.0.1: one
// request chain a thread, none once all are kept, failed threads skipped
// without a trace, and the cache read only when whole.
#include "core/assistant/web_index.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "core/app/dispatch.h"
#include "core/assistant/page_parse.h"
#include "fakes/fake_app.h"
#include "fakes/forum.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
constexpr const char* kNote = "Получаю информацию";

std::string slug_of(size_t i) { return (i < 31 ? "law-" : "rule-") + std::to_string(i) + "." + std::to_string(100 + i); }

std::string text_of(size_t i) {
  return "Правило " + std::to_string(i) + ": игрок не нарушает порядок на сервере.\nНаказание: "
         "предупреждение.";
}

class WebIndexTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  fake::FakeApp app;
  fake::Forum forum;

  void SetUp() override {
    ASSERT_TRUE(kNoProxy && forum.running());
    ASSERT_TRUE(register_core_commands());
    for (size_t i = 0; i < 49; ++i)
      forum.set_page(slug_of(i), fake::forum_thread_page("Тема " + std::to_string(i), text_of(i)));
  }

  std::string file() const { return folders.data_dir() + "/dirudoz/ai/web-index.json"; }
  void seed(const std::string& text) {
    fs::create_directories(fs::path(file()).parent_path());
    fake::write_file(file(), text);
  }
  std::string stored() const { return fs::exists(file()) ? fake::read_file(file()) : "<none>"; }

  // The page's list: 31 law threads, then 18 rule threads.
  json source(size_t i) const {
    return json{{"id", (i < 31 ? "law:" : "rule:") + std::to_string(i)},
                {"title", "Тема " + std::to_string(i)},
                {"href", forum.root() + "/threads/" + slug_of(i) + "/"}};
  }
  json sources(size_t n = 49) const {
    json out = json::array();
    for (size_t i = 0; i < n; ++i)
      out.push_back(source(i));
    return out;
  }
  json doc(size_t i) const {
    json s = source(i);
    return json{{"id", s["id"]}, {"title", s["title"]}, {"href", s["href"]}, {"text", text_of(i)}};
  }
  std::string corpus_file(const json& docs, int ver = 3) const {
    return nlohmann::ordered_json{{"at", 1700000000}, {"ver", ver}, {"docs", docs}}.dump();
  }

  fake::Answer index(const json& list) {
    app.events.clear();
    forum.clear_paths();
    return fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", list}});
  }
  std::vector<json> pcts() {
    std::vector<json> out;
    for (const auto& [event, payload] : app.events_copy()) {
      EXPECT_EQ(event, "dirudoz:ai");
      EXPECT_EQ(payload["note"], kNote);
      EXPECT_EQ(fake::keys(payload), (std::vector<std::string>{"note", "pct"}));
      out.push_back(payload["pct"]);
    }
    return out;
  }
};

TEST_F(WebIndexTest, IndexesEveryThreadOnceThenAsksNothing) {
  auto a = index(sources());
  ASSERT_TRUE(a.ok) << a;
  json corpus = json::parse(a.text);
  EXPECT_GT(corpus["at"].get<uint64_t>(), 0u);
  json docs = json::array();
  std::vector<std::string> paths;
  for (size_t i = 0; i < 49; ++i) {
    docs.push_back(doc(i));
    // The address without its slash, then the forum's redirect back to it.
    paths.push_back("/threads/" + slug_of(i));
    paths.push_back("/threads/" + slug_of(i) + "/");
  }
  EXPECT_EQ(corpus["ver"], 3);
  EXPECT_EQ(corpus["docs"], docs);
  EXPECT_EQ(forum.paths(), paths);
  // Compact, in declared order, raw UTF-8: the answer's bytes.
  EXPECT_EQ(a.text.substr(0, 6), "{\"at\":");
  EXPECT_NE(a.text.find(R"(,"ver":3,"docs":[{"id":"law:0","title":"Тема 0","href":")"),
            std::string::npos);
  EXPECT_EQ(stored(), a.text);
  auto p = pcts();
  ASSERT_EQ(p.size(), 51u);
  EXPECT_EQ(p.front(), 1.0);
  EXPECT_EQ(p[1].dump(), "2.0408163"); // 1/49 of 100 in single precision
  EXPECT_EQ(p[49], 100.0);
  EXPECT_EQ(p.back().dump(), "100.0");

  const std::string before = stored();
  auto again = index(sources());
  ASSERT_TRUE(again.ok) << again;
  EXPECT_EQ(json::parse(again.text)["docs"], docs);
  EXPECT_TRUE(forum.paths().empty());
  EXPECT_EQ(pcts(), std::vector<json>{100.0});
  EXPECT_EQ(stored(), before);
}

TEST_F(WebIndexTest, SourcesOtherThanThreadsAreRefusedBeforeAnything) {
  const std::string root = forum.root();
  struct Case {
    const char* what;
    json args;
    std::string error;
  } cases[] = {
      {"sections only",
       {{"sources", {json{{"id", "law:all"}, {"title", "Законы"}, {"href", root + "/forums/laws.5/"}}}}},
       "Нет ссылок на темы форума"},
      {"a thread under a section",
       {{"sources",
         {json{{"id", "x"}, {"title", "x"}, {"href", root + "/forums/laws.5/threads/" + slug_of(0) + "/"}},
          json{{"id", "y"}, {"title", "y"}, {"href", root + "/members/1/"}}}}},
       "Нет ссылок на темы форума"},
      {"no sources", {{"sources", json::array()}}, "Нет ссылок на темы форума"},
      {"no key", json::object(),
       "invalid args `sources` for command `dirudoz_ai_index`: command dirudoz_ai_index missing "
       "required key sources"},
      {"a source without href", {{"sources", {json{{"id", "x"}, {"title", "x"}}}}},
       "invalid args `sources` for command `dirudoz_ai_index`: missing field `href` at /0"},
      {"a source as a text", {{"sources", {"x"}}},
       "invalid args `sources` for command `dirudoz_ai_index`: invalid type: string \"x\", "
       "expected struct WebSource at /0"},
  };
  seed("kept as it is");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.events.clear();
    forum.clear_paths();
    auto a = fake::invoke_and_wait(app, "dirudoz_ai_index", c.args);
    EXPECT_FALSE(a.ok) << a;
    EXPECT_EQ(a.error(), c.error);
    EXPECT_TRUE(forum.paths().empty());
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(stored(), "kept as it is");
  }
}

TEST_F(WebIndexTest, ACacheCountsOnlyWhenWholeAndOfThisVersion) {
  json all = json::array();
  for (size_t i = 0; i < 49; ++i)
    all.push_back(doc(i));
  json five(all.begin(), all.begin() + 5);
  struct Case {
    const char* what;
    std::string file;
    size_t sources;
    size_t fetched; // threads asked for
    std::string error;
  } cases[] = {
      {"version 2", corpus_file(all, 2), 49, 49, ""},
      {"no documents", corpus_file(json::array()), 49, 49, ""},
      {"text after the corpus", corpus_file(all) + "x", 49, 49, ""},
      {"a document without text", corpus_file(json{json{{"id", "a"}, {"title", "b"}, {"href", "c"}}}), 49,
       49, ""},
      {"a key twice", "{\"at\":1,\"ver\":3,\"ver\":3,\"docs\":" + all.dump() + "}", 49, 49, ""},
      {"the array forms", json{1, 3, json{json{"law:0", "Тема 0", source(0)["href"], text_of(0)}}}.dump() ,
       1, 0, "С форума скачалось слишком мало тем (1). Проверь интернет."},
      {"five kept, nothing to fetch", corpus_file(five), 5, 0,
       "С форума скачалось слишком мало тем (5). Проверь интернет."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.file);
    auto a = index(sources(c.sources));
    EXPECT_EQ(forum.paths().size(), 2 * c.fetched);
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a;
      EXPECT_EQ(json::parse(a.text)["docs"], all);
      EXPECT_EQ(stored(), a.text);
    } else {
      EXPECT_EQ(a.error(), c.error);
      EXPECT_EQ(pcts(), std::vector<json>{1.0});
      EXPECT_EQ(stored(), c.file);
    }
  }
}

TEST_F(WebIndexTest, KeptThreadsComeFirstAndAreKnownByTheirKey) {
  // Eight kept documents, one of them no longer listed and one written in
  // capitals without its slash; then two new threads, one listed twice.
  json kept = json::array();
  for (size_t i = 0; i < 7; ++i)
    kept.push_back(doc(i));
  json upper = doc(7);
  std::string href = upper["href"];
  href.pop_back();
  for (char& ch : href)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper["href"] = "  " + href + "//";
  kept.push_back(upper);
  json gone = json{{"id", "law:99"}, {"title", "Старая"}, {"href", forum.root() + "/threads/old.1/"},
                   {"text", "старый текст"}};
  kept.insert(kept.begin() + 3, gone);
  seed(corpus_file(kept));
  // A page in windows-1251: read as UTF-8, every bad byte a replacement.
  forum.set_page("cp.1", fake::forum_thread_page("x", "\xCF\xF0\xE0\xE2\xE8\xEB\xEE " + std::string(80, 'w')));

  json list = json::array({source(9), source(1)});
  list.push_back(json{{"id", "rule:cp"}, {"title", "cp"}, {"href", forum.root() + "/threads/cp.1/"}});
  list.push_back(source(7));
  list.push_back(source(9));
  auto a = index(list);
  ASSERT_TRUE(a.ok) << a;
  json want = kept;
  want.push_back(doc(9));
  std::string fffd;
  for (int i = 0; i < 7; ++i)
    fffd += "\xEF\xBF\xBD";
  want.push_back(json{{"id", "rule:cp"}, {"title", "cp"}, {"href", forum.root() + "/threads/cp.1/"},
                      {"text", fffd + " " + std::string(80, 'w')}});
  want.push_back(doc(9));
  EXPECT_EQ(json::parse(a.text)["docs"], want);
  const std::string p9 = "/threads/" + slug_of(9);
  EXPECT_EQ(forum.paths(), (std::vector<std::string>{p9, p9 + "/", "/threads/cp.1", "/threads/cp.1/",
                                                     p9, p9 + "/"}));
  EXPECT_EQ(stored(), a.text);
}

TEST_F(WebIndexTest, AFailedThreadIsSkippedSilently) {
  // Of 49, seven threads answer; the rest are missing, redirect without end,
  // are too short, have no message block or are no web address.
  json list = sources(7);
  const std::string root = forum.root();
  forum.set_page("short.1", "<html><body><article class=\"message\"><div class=\"bbWrapper\">" +
                                std::string(79, 's') + "</div></article></body></html>");
  forum.set_page("bare.1", "<html><body><p>" + std::string(200, 'b') + "</p></body></html>");
  const std::vector<std::string> broken = {root + "/threads/missing.1/", root + "/threads/loop.1/",
                                           root + "/threads/short.1/", root + "/threads/bare.1/",
                                           "file:///etc/threads/passwd", "ftp://127.0.0.1/threads/x.1/"};
  for (size_t i = 0; list.size() < 49; ++i)
    list.push_back(json{{"id", "x:" + std::to_string(i)}, {"title", "x"}, {"href", broken[i % broken.size()]}});
  seed(corpus_file(json::array({doc(0)}), 2));
  const std::string before = stored();
  auto a = index(list);
  EXPECT_EQ(a.error(), "С форума скачалось слишком мало тем (7). Проверь интернет.");
  EXPECT_EQ(stored(), before);
  // 1, then one before each thread; nothing after the failure.
  EXPECT_EQ(pcts().size(), 50u);
  // The loop gives up after 8 redirects: 9 requests each time.
  size_t loops = 0;
  for (const auto& p : forum.paths())
    loops += p.rfind("/threads/loop", 0) == 0;
  EXPECT_EQ(loops, 9u * 7);
}

// Caps this process's address space and processor time while it lives: a
// page whose parse grows with the square of its size ends the test run
// instead of passing slowly. Each test runs in a process of its own.
class ResourceCap {
public:
  ResourceCap(rlim_t extra_bytes, rlim_t extra_seconds) {
    getrlimit(RLIMIT_AS, &as_);
    getrlimit(RLIMIT_CPU, &cpu_);
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%zu", &pages) != 1)
        pages = 0;
      std::fclose(f);
    }
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    rlimit as = as_, cpu = cpu_;
    as.rlim_cur = std::min<rlim_t>(as_.rlim_max, pages * sysconf(_SC_PAGESIZE) + extra_bytes);
    cpu.rlim_cur = std::min<rlim_t>(cpu_.rlim_max, used.ru_utime.tv_sec + used.ru_stime.tv_sec +
                                                       extra_seconds);
    ok_ = pages > 0 && setrlimit(RLIMIT_AS, &as) == 0 && setrlimit(RLIMIT_CPU, &cpu) == 0;
  }
  ~ResourceCap() {
    setrlimit(RLIMIT_AS, &as_);
    setrlimit(RLIMIT_CPU, &cpu_);
  }
  bool ok() const { return ok_; }

private:
  rlimit as_{}, cpu_{};
  bool ok_ = false;
};

std::string times(const std::string& s, size_t bytes) {
  std::string out;
  while (out.size() + s.size() <= bytes)
    out += s;
  return out;
}

// Pages of any shape up to the body bound are indexed or skipped as
// unusable, in memory and time in proportion to their size; the good threads
// beside them are indexed.
TEST_F(WebIndexTest, HostilePagesAreSkippedInProportionToTheirSize) {
  const size_t mb = 1000 * 1000;
  const std::string words = times("Статья 1. Игрок соблюдает правила сервера. ", 2 * mb);
  struct Page {
    const char* slug;
    std::string html;
    bool indexed;
  } pages[] = {
      {"divs.1", times("<div>", 200 * 1000), false},
      {"divs16.1", times("<div>", 16 * mb), false},
      {"paragraphs.1", times("<p>x", 16 * mb), false},
      {"attributes.1", "<div" + times(" a=\"1\"", 16 * mb) + ">", false},
      {"nested.1",
       fake::forum_thread_page("nested", times("<div class=\"bbWrapper\">", 4000) + words), true},
      {"big.1", fake::forum_thread_page("big", words), true},
  };
  // The text is one line: cut at a character, before the blank there.
  size_t end = kWebThreadTextBound;
  while ((static_cast<unsigned char>(words[end]) & 0xC0) == 0x80)
    --end;
  std::string cut = words.substr(0, end);
  while (cut.back() == ' ')
    cut.pop_back();
  json list = sources(49);
  json docs = json::array();
  for (size_t i = 0; i < 49; ++i)
    docs.push_back(doc(i));
  for (auto& p : pages) {
    list.push_back(json{{"id", std::string("x:") + p.slug}, {"title", p.slug},
                        {"href", forum.root() + "/threads/" + p.slug + "/"}});
    if (p.indexed)
      docs.push_back(json{{"id", list.back()["id"]}, {"title", p.slug}, {"href", list.back()["href"]},
                          {"text", cut}});
    forum.set_page(p.slug, std::move(p.html));
  }
  fake::Answer a;
  {
    // The test's own data above is some 100 MB; a parse that keeps a copy
    // of its stack per error needs gigabytes for the first page alone.
    ResourceCap cap(1536ull << 20, 300);
    ASSERT_TRUE(cap.ok());
    // Some 50 MB through the loopback, slow under sanitizers, and pages cut
    // off at their processor time (some 80 s for 16 MB of nested blocks): a
    // longer wait.
    a = fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", list}}, std::chrono::seconds(550));
  }
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(json::parse(a.text)["docs"], docs);
}

// The host's peak resident memory since the last reset, in bytes; 0 when
// the system cannot tell.
size_t peak_rss_since_reset() {
  size_t kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1)
        break;
    std::fclose(f);
  }
  return kb * 1024;
}
bool reset_peak_rss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f)
    return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}
size_t rss_now() {
  size_t pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// A post, then a formatting element with a long attribute that the parser
// clones into every later block: 353 KB that cost 2.5 GB unbounded. Under an
// address-space cap the helper stops at the page's budget, the host holds
// none of it, and the good threads beside it are indexed.
TEST_F(WebIndexTest, APageWhoseParseCostsTheSquareStaysWithinItsBudget) {
  std::string html = fake::forum_thread_page("clones", text_of(0)) + "<div><b x=\"" +
                     std::string(20000, 'A') + "\"></div>";
  while (html.size() + 12 <= 353 * 1000)
    html += "<div>x</div>";
  forum.set_page("clones.1", html);
  json list = sources(49);
  list.insert(list.begin() + 20, json{{"id", "x:clones"}, {"title", "clones"},
                                      {"href", forum.root() + "/threads/clones.1/"}});
  json docs = json::array();
  for (size_t i = 0; i < 49; ++i)
    docs.push_back(doc(i));
  ASSERT_TRUE(reset_peak_rss());
  const size_t before = rss_now();
  fake::Answer a;
  {
    ResourceCap cap(2ull << 30, 120);
    ASSERT_TRUE(cap.ok());
    a = fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", list}});
  }
  const size_t peak = peak_rss_since_reset();
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(json::parse(a.text)["docs"], docs);
  // The parse is the helper's: the host holds the bodies, the corpus and the
  // answer, never the parser's tree.
  EXPECT_LE(peak - before, (24u << 20) + 4 * html.size()) << "peak " << peak << ", before " << before;
}

// Thread texts are cut at a line's end to their bound, the file never
// passes its own, and a stored file past either reads as damaged.
TEST_F(WebIndexTest, ThreadTextsAndTheFileStayWithinTheirBounds) {
  std::string line = "Статья 1. Игрок соблюдает правила сервера и не мешает другим.";
  std::string lines;
  while (lines.size() < 3 * kWebThreadTextBound)
    lines += line + "\n";
  // Quotes are written escaped, two bytes each: 80 such threads pass the
  // file's bound.
  const std::string escaped = std::string(kWebThreadTextBound - 1000, '"') + "\n" + line;
  json list = json::array();
  for (size_t i = 0; i < 80; ++i) {
    std::string slug = "long-" + std::to_string(i) + ".1";
    forum.set_page(slug, fake::forum_thread_page("t", i < 8 ? lines : escaped));
    list.push_back(json{{"id", "law:" + std::to_string(i)}, {"title", "t"},
                        {"href", forum.root() + "/threads/" + slug + "/"}});
  }
  auto a = index(list);
  ASSERT_TRUE(a.ok) << a.error();
  json docs = json::parse(a.text)["docs"];
  ASSERT_GE(docs.size(), 8u);
  EXPECT_LT(docs.size(), 80u);
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string text = docs[i]["text"];
    EXPECT_LE(text.size(), kWebThreadTextBound);
    if (i < 8) {
      EXPECT_GT(text.size(), kWebThreadTextBound - 2 * line.size());
      EXPECT_EQ(lines.compare(0, text.size() + 1, text + "\n"), 0);
    }
  }
  EXPECT_LE(stored().size(), kWebIndexFileBound);
  // The threads that found no room are kept by their address after the
  // corpus, so the next index asks for none of them.
  json file = json::parse(stored());
  EXPECT_EQ(fake::keys(file), (std::vector<std::string>{"at", "docs", "left_out", "ver"}));
  EXPECT_EQ(file["docs"], docs);
  ASSERT_EQ(file["left_out"].size(), 80 - docs.size());
  EXPECT_EQ(file["left_out"].back(), list.back()["href"]);
  EXPECT_EQ(stored().substr(0, stored().find(",\"left_out\":")) + "}", a.text);
  auto again = index(list);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_TRUE(forum.paths().empty());
  EXPECT_EQ(json::parse(again.text)["docs"], docs);
  EXPECT_EQ(json::parse(again.text).size(), 3u);

  // Files past a bound read as no cache: every source is fetched again.
  json one = doc(0);
  one["text"] = std::string(kWebThreadTextBound + 1, 'a');
  json all = json::array();
  for (size_t i = 0; i < 49; ++i)
    all.push_back(doc(i));
  json with_long = all;
  with_long[0] = one;
  const std::string cases[] = {corpus_file(all) + std::string(kWebIndexFileBound, ' '),
                               corpus_file(with_long)};
  for (const auto& file : cases) {
    seed(file);
    auto again = index(sources());
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(forum.paths().size(), 2u * 49);
    EXPECT_EQ(json::parse(again.text)["docs"], all);
  }
}

// A text past the bound is cut at a line's end near it, else at a
// character's: a short line before one long line keeps the start of the
// long line.
TEST_F(WebIndexTest, ALongThreadIsCutAtALineNearItsBoundElseAtACharacter) {
  const std::string first = "Статья 1.";
  const std::string words = times("Игрок соблюдает правила сервера. ", 3 * kWebThreadTextBound);
  std::string lines;
  while (lines.size() < kWebThreadTextBound / 2)
    lines += "Статья 2. Игрок не мешает другим игрокам.\n";
  std::string all_lines;
  while (all_lines.size() < 2 * kWebThreadTextBound)
    all_lines += "Статья 3. Игрок соблюдает правила сервера и порядок.\n";
  auto at_character = [](std::string t) {
    size_t cut = kWebThreadTextBound;
    while ((static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)
      --cut;
    t.resize(cut);
    while (t.back() == ' ')
      t.pop_back();
    return t;
  };
  auto at_line = [](std::string t) { return t.substr(0, t.rfind('\n', kWebThreadTextBound)); };
  struct Case {
    const char* what;
    std::string text; // the block's whole text, one line a "\n"
    std::string cut;
  } cases[] = {
      {"a short line, then a long one", first + "\n" + words, at_character(first + "\n" + words)},
      {"lines far from the bound, then a long one", lines + words, at_character(lines + words)},
      {"lines up to the bound and past it", all_lines,
       at_line(all_lines.substr(0, all_lines.size() - 1))},
  };
  json list = sources(8);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string slug = "cut-" + std::to_string(i) + ".1";
    forum.set_page(slug, fake::forum_thread_page("t", cases[i].text));
    list.push_back(json{{"id", "x:" + std::to_string(i)}, {"title", "t"},
                        {"href", forum.root() + "/threads/" + slug + "/"}});
  }
  auto a = index(list);
  ASSERT_TRUE(a.ok) << a.error();
  json docs = json::parse(a.text)["docs"];
  ASSERT_EQ(docs.size(), 8 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string text = docs[8 + i]["text"];
    EXPECT_EQ(text.size(), cases[i].cut.size()) << cases[i].what;
    EXPECT_EQ(text, cases[i].cut) << cases[i].what;
    EXPECT_GT(text.size(), kWebThreadTextBound - 8192) << cases[i].what;
  }
}

// Pages that fail one of the parser's assertions end its helper, never the
// launcher: each is skipped and the threads beside it are indexed.
TEST_F(WebIndexTest, APageThatEndsTheParserIsSkippedAndTheRestIndexed) {
  const std::string pages[] = {
      "<table><math><mi><![CDATA[f]]>>",
      "<math><thead><mo><table><table><a><td></td></table>><template></template></body>",
  };
  json list = sources(49);
  json docs = json::array();
  for (size_t i = 0; i < 49; ++i)
    docs.push_back(doc(i));
  for (size_t i = 0; i < std::size(pages); ++i) {
    std::string slug = "abort-" + std::to_string(i) + ".1";
    forum.set_page(slug, pages[i] + fake::forum_thread_page("t", text_of(i)));
    list.insert(list.begin() + 10 * (i + 1),
                json{{"id", "x:" + std::to_string(i)}, {"title", "t"},
                     {"href", forum.root() + "/threads/" + slug + "/"}});
  }
  auto a = index(list);
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(json::parse(a.text)["docs"], docs);
  EXPECT_EQ(forum.paths().size(), 2u * 51);
  // Nothing of it stays: the next index asks for those pages alone.
  auto again = index(list);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(forum.paths().size(), 2u * std::size(pages));
}

// Without the parse helper every page would be skipped without a word: the
// index says what is missing before it fetches anything, and keeps the file.
TEST_F(WebIndexTest, AMissingParseHelperIsToldBeforeAnyFetch) {
  seed(corpus_file(json::array({doc(0)})));
  const std::string before = stored();
  testing::set_parse_helper(folders.data_dir() + "/no-such-helper");
  auto a = index(sources(49));
  testing::set_parse_helper("");
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("Не найдена программа разбора страниц форума (brenvo-parse)"),
            std::string::npos)
      << a.error();
  EXPECT_TRUE(forum.paths().empty());
  EXPECT_EQ(stored(), before);
  auto again = index(sources(49));
  ASSERT_TRUE(again.ok) << again.error();
}

const std::string kStandIn = std::string(BRENVO_BIN_DIR) + "/fake-parse_stand_in";

// The self-update replaces the launcher alone: a helper beside it of another
// build refuses the arguments. That is told as it is, never counted as pages
// without text, and the file stays as it was.
TEST_F(WebIndexTest, AHelperOfAnotherBuildIsToldAsSuch) {
  const std::string told =
      "Программа разбора страниц форума (brenvo-parse) рядом с лаунчером от другой сборки: "
      "переустановите лаунчер";
  seed(corpus_file(json::array({doc(0)})));
  const std::string before = stored();
  // A helper that takes none of this build's arguments: told before any fetch.
  const std::string old_helper = folders.data_dir() + "/old-parse";
  fake::write_file(old_helper, "#!/bin/sh\nexit 3\n");
  fs::permissions(old_helper, fs::perms(0755));
  testing::set_parse_helper(old_helper);
  auto a = index(sources(49));
  EXPECT_EQ(a.error(), told);
  EXPECT_TRUE(forum.paths().empty());
  EXPECT_EQ(stored(), before);
  // One put in its place during the index: told at that page, nothing after it.
  testing::set_parse_helper(kStandIn);
  forum.set_page(slug_of(20), fake::forum_thread_page("t", text_of(20)) + "<!--stand-in:refuse-->");
  auto b = index(sources(49));
  testing::set_parse_helper("");
  EXPECT_EQ(b.error(), told);
  EXPECT_EQ(forum.paths().size(), 2u * 20);
  EXPECT_EQ(stored(), before);
}

// A system that will not let the helper confine itself (a sandbox that
// refuses system-call filters): the helper reads no page and says why, and
// the index tells the player so before it fetches anything, keeping the file.
TEST_F(WebIndexTest, AHelperThatCannotConfineItselfIsToldBeforeAnyFetch) {
  seed(corpus_file(json::array({doc(0)})));
  const std::string before = stored();
  testing::set_parse_helper(std::string(BRENVO_BIN_DIR) + "/fake-parse_no_filters");
  const std::string html = fake::forum_thread_page("t", text_of(0));
  PageParse p = parse_thread_page(html, parse_budget(html.size()));
  auto a = index(sources(49));
  testing::set_parse_helper("");
  EXPECT_EQ(p.status, kParseUnconfined) << p.error;
  EXPECT_FALSE(p.answered);
  EXPECT_FALSE(p.error.empty());
  const std::string told = "Программа разбора страниц форума (brenvo-parse) не может работать в "
                           "этой системе: система не даёт ей ограничить себя";
  EXPECT_EQ(a.error(), told);
  EXPECT_TRUE(forum.paths().empty());
  EXPECT_EQ(stored(), before);
  // Refused filters from some page on: told at that page, nothing after it.
  testing::set_parse_helper(kStandIn);
  forum.set_page(slug_of(20),
                 fake::forum_thread_page("t", text_of(20)) + "<!--stand-in:unconfined-->");
  auto b = index(sources(49));
  testing::set_parse_helper("");
  EXPECT_EQ(b.error(), told);
  EXPECT_EQ(forum.paths().size(), 2u * 20);
  EXPECT_EQ(stored(), before);
}

// An answer of the helper that is not UTF-8 is that page's failure alone:
// the good threads are indexed and stored, and the page is asked for again.
TEST_F(WebIndexTest, AnAnswerThatIsNotTextCostsItsPageAlone) {
  forum.set_page("latin.1", fake::forum_thread_page("t", text_of(0)) + "<!--stand-in:not-text-->");
  json list = sources(49);
  list.insert(list.begin() + 10, json{{"id", "x:latin"}, {"title", "t"},
                                      {"href", forum.root() + "/threads/latin.1/"}});
  json docs = json::array();
  for (size_t i = 0; i < 49; ++i)
    docs.push_back(doc(i));
  testing::set_parse_helper(kStandIn);
  auto a = index(list);
  auto again = index(list);
  testing::set_parse_helper("");
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(json::parse(a.text)["docs"], docs);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(forum.paths(), (std::vector<std::string>{"/threads/latin.1", "/threads/latin.1/"}));
  EXPECT_EQ(json::parse(stored())["docs"], docs);
}

// Two windows switch the assistant on: both indexes answer, and the file
// keeps the threads of both, whichever writes last. The first is held at
// its last page until the second has written the file.
TEST_F(WebIndexTest, TwoIndexesAtOnceKeepEachOthersThreads) {
  json cached = json::array();
  for (size_t i = 0; i < 8; ++i)
    cached.push_back(doc(i));
  seed(corpus_file(cached));
  const std::string fifo = folders.data_dir() + "/hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  forum.set_page(slug_of(27), fake::forum_thread_page("Тема 27", text_of(27)) +
                                  "<!--stand-in:hold=" + fifo + "-->");
  json first = sources(28), second = sources(8);
  for (size_t i = 28; i < 49; ++i)
    second.push_back(source(i));
  json all = json::array();
  for (size_t i = 0; i < 49; ++i)
    all.push_back(doc(i));
  testing::set_parse_helper(kStandIn);
  fake::Answer a;
  std::thread held([&] { a = fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", first}}); });
  auto b = fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", second}});
  // Opening the FIFO waits for the held parse to open it; closing lets it go on.
  int go = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(go, 0);
  if (go >= 0)
    ::close(go);
  held.join();
  testing::set_parse_helper("");
  ASSERT_TRUE(b.ok) << b.error();
  ASSERT_TRUE(a.ok) << a.error();
  json docs = json::parse(stored())["docs"];
  // The first's own threads, then those the second wrote meanwhile.
  EXPECT_EQ(docs, all);
  EXPECT_EQ(json::parse(a.text)["docs"], all);
  // And nothing left to fetch.
  auto again = index(sources(49));
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_TRUE(forum.paths().empty());
}

// Ordinary markup costs the parse no more than linear time and memory, at
// any density: such pages up to the body bound are indexed, whatever their
// share of markup.
TEST_F(WebIndexTest, ValidPagesOfAnyDensityAreIndexed) {
  const size_t mb = 1000 * 1000;
  const std::string post = "Статья 1. Игрок соблюдает правила сервера и не мешает другим игрокам.";
  struct Page {
    const char* slug;
    std::string html;
  } pages[] = {
      {"posts.1", fake::forum_posts_page(5 * mb, post)},
      {"links.1", fake::forum_thread_page(
                      "links", post + times("<a href=\"/threads/t.12/\" class=\"link\" "
                                            "title=\"t\">x</a>",
                                            2 * mb))},
      {"items.1", fake::forum_thread_page("items", post + "<ul>" + times("<li>x", 2 * mb))},
      {"text.1", fake::forum_thread_page("text", times(post + " ", 16 * mb))},
  };
  json list = sources(8);
  for (auto& p : pages) {
    ASSERT_LE(p.html.size(), 16u << 20) << p.slug;
    list.push_back(json{{"id", std::string("x:") + p.slug}, {"title", p.slug},
                        {"href", forum.root() + "/threads/" + p.slug + "/"}});
    forum.set_page(p.slug, std::move(p.html));
  }
  // Tens of megabytes through the loopback, slow under sanitizers.
  auto a = fake::invoke_and_wait(app, "dirudoz_ai_index", {{"sources", list}},
                                 std::chrono::seconds(400));
  ASSERT_TRUE(a.ok) << a;
  json docs = json::parse(a.text)["docs"];
  ASSERT_EQ(docs.size(), 8 + std::size(pages));
  for (size_t i = 0; i < std::size(pages); ++i) {
    EXPECT_EQ(docs[8 + i]["id"], list[8 + i]["id"]);
    EXPECT_EQ(docs[8 + i]["text"].get<std::string>().rfind(post, 0), 0u) << pages[i].slug;
  }
}

} // namespace
} // namespace brenvo
