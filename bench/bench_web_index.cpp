// dirudoz_ai_index as the page starts it with nothing cached: every thread
// of the fake forum fetched in turn, its opening post extracted, the corpus
// written. Exit 0 with the document count and the corpus size on stdout, and
// with SLUG the peak resident memory in KiB after them: the process's own
// plus the largest of its parse helpers'.
//   bench_web_index FORUM_ROOT N [SLUG]
// Threads are "/threads/t-I.I/" as fake-forum serves them, and SLUG's page
// after them; the data folder is the one XDG_CONFIG_HOME names, emptied of
// the corpus first.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/assistant/ai_seams.h"
#include "core/assistant/web_index.h"
#include "fakes/fake_app.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const std::string root = argv[1];
  const int n = std::stoi(argv[2]);
  std::error_code ec;
  std::filesystem::remove(platform::host_path(brenvo::web_index_path()), ec);
  std::vector<brenvo::WebSource> sources;
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    sources.push_back({"law:" + id, "Тема " + id, root + "/threads/t-" + id + "." + id + "/"});
  }
  if (argc > 3)
    sources.push_back({"law:x", "x", root + "/threads/" + argv[3] + "/"});
  fake::FakeApp app;
  auto corpus = brenvo::web_index(app, sources);
  if (!corpus) {
    std::fprintf(stderr, "%s\n", corpus.error().c_str());
    return 1;
  }
  std::printf("%zu %zu", corpus->docs.size(), nlohmann::ordered_json(*corpus).dump().size());
  rusage used{}, helpers{};
  if (argc > 3 && getrusage(RUSAGE_SELF, &used) == 0 && getrusage(RUSAGE_CHILDREN, &helpers) == 0)
    std::printf(" %ld", used.ru_maxrss + helpers.ru_maxrss);
  std::printf("\n");
  return 0;
}
