#include "core/assistant/web_index.h"

#include <array>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/assistant/ai_seams.h"
#include "core/assistant/page_parse.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/lower_case.h"
#include "platform/paths.h"

namespace brenvo {

namespace http = platform::http;

namespace {

using record::field;

constexpr uint32_t kVersion = 3;
constexpr size_t kMinDocs = 8;
constexpr size_t kMinText = 80;
constexpr unsigned kTimeout = 25;
constexpr int kRedirects = 8;
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) BrenVo-Launcher";
constexpr const char* kNote = "Получаю информацию";
// The file's key after the corpus for threads that found no room in it.
constexpr const char* kLeftOut = "left_out";
// How far before the text bound a line's end may fall and still be the cut.
constexpr size_t kLineSlack = 8 * 1024;

Status docs_decode(const nlohmann::json& v, const record::Where& at, std::vector<WebDoc>& out);

const std::array<record::Field<WebSource>, 3> kSourceFields = {
    field<&WebSource::id, record::text>("id"),
    field<&WebSource::title, record::text>("title"),
    field<&WebSource::href, record::text>("href"),
};

Status thread_text_field(const nlohmann::json& v, const record::Where& at, std::string& out) {
  if (Status s = record::text(v, at, out); !s)
    return s;
  if (out.size() > kWebThreadTextBound)
    return record::over_bound(
        out.size(), "a string of at most " + std::to_string(kWebThreadTextBound) + " bytes", at);
  return {};
}

const std::array<record::Field<WebDoc>, 4> kDocFields = {
    field<&WebDoc::id, record::text>("id"),
    field<&WebDoc::title, record::text>("title"),
    field<&WebDoc::href, record::text>("href"),
    field<&WebDoc::text, thread_text_field>("text"),
};

const std::array<record::Field<WebCorpus>, 3> kCorpusFields = {
    field<&WebCorpus::at, record::u64>("at"),
    field<&WebCorpus::ver, record::u32>("ver"),
    field<&WebCorpus::docs, docs_decode>("docs"),
};

Status doc_decode(const nlohmann::json& v, const record::Where& at, WebDoc& out) {
  return record::decode_all(v, at, "WebDoc", kDocFields, out);
}

Status docs_decode(const nlohmann::json& v, const record::Where& at, std::vector<WebDoc>& out) {
  return record::list(v, at, doc_decode, out);
}

bool is_thread(const WebSource& s) {
  return s.href.find("/threads/") != std::string::npos &&
         s.href.find("/forums/") == std::string::npos;
}

// What the file keeps: the documents, and the threads left out for want of
// room in it, which count as done.
struct Cached {
  std::vector<WebDoc> docs;
  std::vector<std::string> left_out;
};

// The left-out threads' addresses: a list of texts, else none (an older
// file has no such key; its readers ignore it).
std::vector<std::string> left_out_of(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (!v.is_object())
    return out;
  auto it = v.find(kLeftOut);
  if (it == v.end() || !it->is_array())
    return out;
  for (const auto& href : *it) {
    if (!href.is_string())
      return {};
    out.push_back(href.get<std::string>());
  }
  return out;
}

// The stored documents, or none unless the file is a whole corpus of this
// version with documents in it. Its age plays no part.
Cached cached() {
  std::string text;
  if (read_whole_file(platform::host_path(web_index_path()), text, kWebIndexFileBound) != 0)
    return {};
  auto doc = parse_strict_json(text);
  if (!doc)
    return {};
  WebCorpus c;
  if (!web_corpus_decode(doc->value, record::Where{&*doc, ""}, c) || c.ver != kVersion)
    return {};
  return Cached{std::move(c.docs), left_out_of(doc->value)};
}

// A text past the bound keeps its whole lines when a line ends near the
// bound, else its whole characters.
void cut_to_bound(std::string& text) {
  if (text.size() <= kWebThreadTextBound)
    return;
  size_t cut = text.rfind('\n', kWebThreadTextBound);
  if (cut == std::string::npos || cut + kLineSlack < kWebThreadTextBound) {
    cut = kWebThreadTextBound;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
  }
  text.resize(cut);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
    text.pop_back();
}

// A thread's fetch: its text, or none for any failure (a thread that cannot
// be had is tried again next time and leaves no trace now); or a parse
// helper that refused the page's arguments or could not confine itself,
// which no page can mend.
struct Fetched {
  std::optional<std::string> text;
  std::optional<ParseHelper> helper_failed;
};

Fetched fetch_thread(http::Client& client, const std::string& href) {
  http::Request request = http::get(strip_trailing_slashes(href), kUserAgent);
  request.timeout_seconds = kTimeout;
  request.max_redirects = kRedirects;
  std::string body;
  http::Outcome outcome = client.fetch(request, body);
  if (!outcome.ok() || !outcome.head || outcome.head->status < 200 || outcome.head->status > 299)
    return {};
  const std::string html = utf8_lossy(body);
  PageParse parsed = parse_thread_page(html, parse_budget(html.size()));
  if (parsed.status == kParseRefused)
    return {std::nullopt, ParseHelper::other_build};
  if (parsed.status == kParseUnconfined)
    return {std::nullopt, ParseHelper::unconfined};
  // An answer that is not text is the page's failure alone.
  if (!parsed.answered || !valid_utf8(parsed.text))
    return {};
  cut_to_bound(parsed.text);
  if (parsed.text.size() < kMinText)
    return {};
  return {std::move(parsed.text), std::nullopt};
}

size_t encoded_size(const WebDoc& d) { return nlohmann::ordered_json(d).dump().size(); }

// The corpus, then the left-out threads when there are any: a file without
// them is the corpus alone, as the answer is.
std::string file_text(const WebCorpus& corpus, const std::vector<std::string>& left_out) {
  nlohmann::ordered_json j = corpus;
  if (!left_out.empty())
    j[kLeftOut] = left_out;
  return j.dump();
}

// Indexes of this process write the file one at a time.
std::mutex g_file_mu;

// What the player is told of a helper that cannot parse any page.
std::string helper_text(ParseHelper h) {
  const std::string name = kParseHelper;
  switch (h) {
  case ParseHelper::missing:
    return "Не найдена программа разбора страниц форума (" + name +
           ") рядом с лаунчером: переустановите лаунчер";
  case ParseHelper::other_build:
    return "Программа разбора страниц форума (" + name +
           ") рядом с лаунчером от другой сборки: переустановите лаунчер";
  case ParseHelper::unconfined:
    return "Программа разбора страниц форума (" + name +
           ") не может работать в этой системе: система не даёт ей ограничить себя";
  case ParseHelper::ready:
    break;
  }
  return {};
}

} // namespace

void to_json(nlohmann::ordered_json& j, const WebDoc& d) { record::encode(kDocFields, d, j); }
void to_json(nlohmann::ordered_json& j, const WebCorpus& c) {
  record::encode(kCorpusFields, c, j);
}

Status web_source_decode(const nlohmann::json& v, const record::Where& at, WebSource& out) {
  return record::decode_all(v, at, "WebSource", kSourceFields, out);
}

Status web_corpus_decode(const nlohmann::json& v, const record::Where& at, WebCorpus& out) {
  return record::decode_all(v, at, "WebCorpus", kCorpusFields, out);
}

std::string thread_key(std::string_view href) {
  return platform::lower_case(strip_trailing_slashes(std::string(trim_ws(href))));
}

std::string web_index_path() { return platform::path_join(ai_dir(), "web-index.json"); }

Result<WebCorpus> web_index(shell::App& app, const std::vector<WebSource>& all) {
  std::vector<WebSource> sources;
  for (const WebSource& s : all)
    if (is_thread(s))
      sources.push_back(s);
  if (sources.empty())
    return err("Нет ссылок на темы форума");

  Cached cache = cached();
  WebCorpus corpus{0, kVersion, std::move(cache.docs)};
  std::vector<std::string> left_out = corpus.docs.empty() ? std::vector<std::string>()
                                                          : std::move(cache.left_out);
  std::set<std::string> known;
  for (const WebDoc& d : corpus.docs)
    known.insert(thread_key(d.href));
  for (const std::string& href : left_out)
    known.insert(thread_key(href));
  std::vector<const WebSource*> wanted;
  for (const WebSource& s : sources)
    if (!known.contains(thread_key(s.href)))
      wanted.push_back(&s);

  if (wanted.empty() && corpus.docs.size() >= kMinDocs) {
    emit_ai_note(app, kNote, 100);
    corpus.at = unix_now();
    return corpus;
  }

  if (ParseHelper helper = parse_helper_check(); helper != ParseHelper::ready)
    return err(helper_text(helper));
  http::Client client;
  if (client.init_error())
    return err("Не удалось открыть соединение с форумом: " + client.init_error()->text());
  emit_ai_note(app, kNote, 1);
  // What the file will hold, `at` at its widest. A thread that would take it
  // past its bound never will fit: it is remembered as left out, so no later
  // index fetches it again, while its address still fits.
  auto encoded = [](const std::string& href) { return nlohmann::json(href).dump().size() + 1; };
  size_t stored = file_text(corpus, left_out).size() + 20;
  if (left_out.empty())
    stored += std::string_view(kLeftOut).size() + 6;
  auto keep = [&](WebDoc doc) {
    size_t more = encoded_size(doc) + 1;
    if (stored + more > kWebIndexFileBound) {
      if (stored + encoded(doc.href) <= kWebIndexFileBound) {
        stored += encoded(doc.href);
        left_out.push_back(doc.href);
      }
      return;
    }
    stored += more;
    corpus.docs.push_back(std::move(doc));
  };
  const float n = wanted.empty() ? 1.0f : static_cast<float>(wanted.size());
  for (size_t k = 0; k < wanted.size(); ++k) {
    emit_ai_note(app, kNote, static_cast<float>(k + 1) / n * 100.0f);
    Fetched fetched = fetch_thread(client, wanted[k]->href);
    // Replaced meanwhile, or the system changed under it: every page would fail.
    if (fetched.helper_failed)
      return err(helper_text(*fetched.helper_failed));
    if (!fetched.text)
      continue;
    keep(WebDoc{wanted[k]->id, wanted[k]->title, wanted[k]->href, std::move(*fetched.text)});
  }
  if (corpus.docs.size() < kMinDocs)
    return err("С форума скачалось слишком мало тем (" + std::to_string(corpus.docs.size()) +
               "). Проверь интернет.");

  {
    // Another index (a second window's) may have written the file since this
    // one read it: what it holds that this one does not is kept after this
    // one's, as far as the file's bound allows, so neither drops the other's.
    std::lock_guard<std::mutex> lock(g_file_mu);
    Cached now = cached();
    if (now.docs.empty()) // as at the start: left-out threads count only beside documents
      now.left_out.clear();
    for (const WebDoc& d : corpus.docs)
      known.insert(thread_key(d.href));
    for (const std::string& href : left_out)
      known.insert(thread_key(href));
    for (WebDoc& d : now.docs)
      if (known.insert(thread_key(d.href)).second)
        keep(std::move(d));
    for (std::string& href : now.left_out)
      if (known.insert(thread_key(href)).second && stored + encoded(href) <= kWebIndexFileBound) {
        stored += encoded(href);
        left_out.push_back(std::move(href));
      }
    corpus.at = unix_now();
    (void)platform::create_folders(platform::host_path(ai_dir()));
    try {
      (void)write_file_atomic(platform::host_path(web_index_path()), file_text(corpus, left_out));
    } catch (const std::exception&) {
      // Texts are checked UTF-8 and ids came as JSON: nothing here fails to
      // serialise, and a file that could not be written is no failure anyway.
    }
  }
  emit_ai_note(app, kNote, 100);
  return corpus;
}

namespace {

Result<std::string> ai_index_command(CommandContext& c) {
  const StrictJson dups = c.args.duplicates_under("sources");
  auto sources = c.args.value<std::vector<WebSource>>("sources", [&](const nlohmann::json& v) {
    return record::list_argument<WebSource, web_source_decode>(v, record::Where{&dups, ""});
  });
  if (!sources)
    return err(sources.error());
  auto corpus = web_index(c.app, *sources);
  if (!corpus)
    return err(corpus.error());
  return to_answer(nlohmann::ordered_json(*corpus));
}

} // namespace

void register_web_index_commands(CommandRegistry& r) {
  r.add("dirudoz_ai_index", RunMode::Task, ai_index_command);
}

} // namespace brenvo
