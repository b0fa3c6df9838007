#include "core/assistant/web_index.h"

#include <array>
#include <set>

#include "base/files.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/assistant/ai_seams.h"
#include "core/assistant/thread_text.h"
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

// The stored documents, or none unless the file is a whole corpus of this
// version with documents in it. Its age plays no part.
std::vector<WebDoc> cached_docs() {
  std::string text;
  if (read_whole_file(platform::host_path(web_index_path()), text, kWebIndexFileBound) != 0)
    return {};
  auto doc = parse_strict_json(text);
  if (!doc)
    return {};
  WebCorpus c;
  if (!web_corpus_decode(doc->value, record::Where{&*doc, ""}, c) || c.ver != kVersion)
    return {};
  return std::move(c.docs);
}

// The thread's text, or none for any failure: a thread that cannot be had
// is tried again next time and leaves no trace now.
std::optional<std::string> fetch_thread(http::Client& client, const std::string& href) {
  http::Request request = http::get(strip_trailing_slashes(href), kUserAgent);
  request.timeout_seconds = kTimeout;
  request.max_redirects = kRedirects;
  std::string body;
  http::Outcome outcome = client.fetch(request, body);
  if (!outcome.ok() || !outcome.head || outcome.head->status < 200 || outcome.head->status > 299)
    return std::nullopt;
  std::string text = thread_text(utf8_lossy(body));
  if (text.size() > kWebThreadTextBound) {
    // Whole lines where there are any, else whole characters.
    size_t cut = text.rfind('\n', kWebThreadTextBound);
    if (cut == std::string::npos || cut == 0) {
      cut = kWebThreadTextBound;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    }
    text.resize(cut);
    while (!text.empty() && text.back() == ' ')
      text.pop_back();
  }
  if (text.size() < kMinText)
    return std::nullopt;
  return text;
}

size_t encoded_size(const WebDoc& d) { return nlohmann::ordered_json(d).dump().size(); }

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

  WebCorpus corpus{0, kVersion, cached_docs()};
  std::set<std::string> known;
  for (const WebDoc& d : corpus.docs)
    known.insert(thread_key(d.href));
  std::vector<const WebSource*> wanted;
  for (const WebSource& s : sources)
    if (!known.contains(thread_key(s.href)))
      wanted.push_back(&s);

  if (wanted.empty() && corpus.docs.size() >= kMinDocs) {
    emit_ai_note(app, kNote, 100);
    corpus.at = unix_now();
    return corpus;
  }

  http::Client client;
  if (client.init_error())
    return err("Не удалось открыть соединение с форумом: " + client.init_error()->text());
  emit_ai_note(app, kNote, 1);
  // What the file will hold, `at` at its widest: a thread that would take it
  // past its bound is left for a later index, as one that failed.
  size_t stored = nlohmann::ordered_json(corpus).dump().size() + 20;
  const float n = wanted.empty() ? 1.0f : static_cast<float>(wanted.size());
  for (size_t k = 0; k < wanted.size(); ++k) {
    emit_ai_note(app, kNote, static_cast<float>(k + 1) / n * 100.0f);
    auto text = fetch_thread(client, wanted[k]->href);
    if (!text)
      continue;
    WebDoc doc{wanted[k]->id, wanted[k]->title, wanted[k]->href, std::move(*text)};
    size_t more = encoded_size(doc) + 1;
    if (stored + more > kWebIndexFileBound)
      continue;
    stored += more;
    corpus.docs.push_back(std::move(doc));
  }
  if (corpus.docs.size() < kMinDocs)
    return err("С форума скачалось слишком мало тем (" + std::to_string(corpus.docs.size()) +
               "). Проверь интернет.");

  corpus.at = unix_now();
  (void)platform::create_folders(platform::host_path(ai_dir()));
  try {
    (void)write_file_atomic(platform::host_path(web_index_path()),
                            nlohmann::ordered_json(corpus).dump());
  } catch (const std::exception&) {
    // Texts are lossy-decoded and ids came as JSON: nothing here fails to
    // serialise, and a file that could not be written is no failure anyway.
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
