/*
 * Downloads three law texts as one set, keeps them as files in the application data folder and
 * hands them to the page as JSON. An update fetches and checks the whole set in memory before it
 * touches the disk, then returns the same texts it stored. A load reads only the disk and treats
 * the set as absent if one file fails its checks.
 */
#include "core/handbook/laws.h"

#include <array>

#include "base/files.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenvo {

namespace http = platform::http;

namespace {

constexpr const char* kUserAgent = "BRENVO-Launcher";
// Anything shorter is an error page or an empty commit, not a law text.
constexpr size_t kMinText = 10;
constexpr std::array<const char*, 3> kNames = {"koap.ini", "uk.ini", "info.txt"};

// The order must match kNames, since the loops pair both by index: slot 0 is koap and koap.ini.
// The pointers lead into t, so they hold only while t stays in place.
std::array<std::string*, 3> members(LawTexts& t) { return {&t.koap, &t.uk, &t.info}; }

std::string law_file(const char* name) { return platform::path_join(law_dir(), name); }

} // namespace

void to_json(nlohmann::ordered_json& j, const LawTexts& t) {
  j = nlohmann::ordered_json{{"koap", t.koap}, {"uk", t.uk}, {"info", t.info}};
}

// The fetch appends "/main/" itself, so a slash left at the end of the base would be doubled.
LawSource law_source() { return LawSource{strip_trailing_slashes(endpoint_law_texts_base())}; }

std::string law_dir() { return platform::path_join(app_data_dir(), "dirudoz"); }

Result<std::string> law_text_fetch(http::Client& client, const std::string& url,
                                   unsigned timeout_s) {
  http::Request request = http::get(url, kUserAgent);
  request.timeout_seconds = timeout_s;
  std::string body;
  http::Outcome outcome = client.fetch(request, body);
  // The status counts before the body: a refusal is named even when its
  // body broke off.
  if (outcome.head && (outcome.head->status < 200 || outcome.head->status > 299))
    return err("HTTP " + http::status_text(outcome.head->status));
  // A failure without an error of its own is reported as a broken body.
  if (!outcome.ok())
    return err(outcome.error ? outcome.error->text()
                             : http::error_text(http::ErrorKind::Body, url));
  // Invalid bytes are replaced here, so a stored text later passes the UTF-8 check in
  // law_texts_load.
  return utf8_lossy(body);
}

Result<LawTexts> law_texts_update(const LawSource& source) {
  http::Client client;
  if (client.init_error())
    return err(client.init_error()->text());
  LawTexts texts;
  auto slots = members(texts);
  for (size_t i = 0; i < kNames.size(); ++i) {
    auto text = law_text_fetch(client, source.base + "/main/" + kNames[i], source.timeout_s);
    if (!text)
      return err(text.error());
    *slots[i] = std::move(*text);
  }
  // Sizes are in bytes: 9 fails, 10 passes. One short text rejects the set while the old files are
  // still untouched.
  for (const std::string* t : slots)
    if (t->size() < kMinText)
      return err("Пустой ответ сервера");
  const std::string dir = platform::host_path(law_dir());
  if (int e = platform::create_folders(dir))
    return err(sys_error_text(e));
  // All three reach the disk before any replaces its old copy: a crash or a
  // full disk leaves the old set, never a cut-off text.
  std::vector<FileText> files;
  for (size_t i = 0; i < kNames.size(); ++i)
    files.push_back({platform::host_path(law_file(kNames[i])), *slots[i]});
  if (int e = replace_files(files))
    return err(sys_error_text(e));
  return texts;
}

std::optional<LawTexts> law_texts_load() {
  LawTexts texts;
  auto slots = members(texts);
  for (size_t i = 0; i < kNames.size(); ++i) {
    // A partly filled set is never returned: the first unreadable, non-UTF-8 or short file ends
    // the load.
    if (read_whole_file(platform::host_path(law_file(kNames[i])), *slots[i]) != 0 ||
        !valid_utf8(*slots[i]) || slots[i]->size() < kMinText)
      return std::nullopt;
  }
  return texts;
}

namespace {

Result<std::string> dirudoz_update(CommandContext&) {
  auto texts = law_texts_update(law_source());
  if (!texts)
    return err(texts.error());
  return to_answer(nlohmann::ordered_json(*texts));
}

Result<std::string> dirudoz_load(CommandContext&) {
  auto texts = law_texts_load();
  // Having no usable set is an ordinary answer, JSON null, not an error.
  if (!texts)
    return std::string("null");
  return to_answer(nlohmann::ordered_json(*texts));
}

} // namespace

void register_law_commands(CommandRegistry& r) {
  r.add("dirudoz_update", RunMode::Task, dirudoz_update);
  r.add("dirudoz_load", RunMode::Main, dirudoz_load);
}

} // namespace brenvo
