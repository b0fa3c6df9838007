// The floor under dirudoz_ai_index in one process: every thread page fetched
// on one kept-alive libcurl connection, parsed by gumbo in this process and
// its opening post's text taken as the parse helper takes it, the corpus
// written whole and synced. No helper process, no limits: what any indexer of
// these pages with these libraries pays at least. Prints the document count.
//   bench_index_floor FORUM_ROOT N OUT_FILE
#include <curl/curl.h>
#include <gumbo.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "core/assistant/thread_text.h"
#include "core/assistant/web_index.h"

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  const std::string root = argv[1];
  const int n = std::stoi(argv[2]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!curl)
    return 1;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  brenvo::WebCorpus corpus;
  corpus.ver = 3;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0; // as the helper parses
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    const std::string href = root + "/threads/t-" + id + "." + id + "/";
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, href.c_str());
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      std::fprintf(stderr, "%s: no page\n", href.c_str());
      return 1;
    }
    GumboOutput* out = gumbo_parse_with_options(&options, body.data(), body.size());
    std::string text = brenvo::thread_text_of(out->document, body.size());
    gumbo_destroy_output(&options, out);
    if (!text.empty())
      corpus.docs.push_back({"law:" + id, "Тема " + id, href, std::move(text)});
  }
  curl_easy_cleanup(curl);
  if (!brenvo::write_file_atomic(argv[3], nlohmann::ordered_json(corpus).dump()))
    return 1;
  std::printf("%zu\n", corpus.docs.size());
  return 0;
}
