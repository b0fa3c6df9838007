// dirudoz_load as the core answers the page: the three stored law texts read
// and checked, and the answer's JSON written (the page parses it itself).
//   bench_laws          the answer's size on stdout; exit 1 when nothing is stored
//   bench_laws N        N pairs in process against reading the same three files
#include <array>
#include <cstdio>
#include <cstdlib>

#include "bench/common.h"
#include "core/app/dispatch.h"
#include "core/handbook/laws.h"

namespace {

std::string answer() {
  auto texts = brenvo::law_texts_load();
  if (!texts)
    return {};
  auto json = brenvo::to_answer(nlohmann::ordered_json(*texts));
  return json ? *json : std::string();
}

} // namespace

int main(int argc, char** argv) {
  const std::string first = answer();
  if (first.empty())
    return 1;
  if (argc < 2) {
    std::printf("%zu\n", first.size());
    return 0;
  }
  // The least any answer needs: the same bytes read, as the core reads them.
  std::array<std::string, 3> paths;
  const char* names[] = {"koap.ini", "uk.ini", "info.txt"};
  for (size_t i = 0; i < paths.size(); ++i)
    paths[i] = platform::host_path(platform::path_join(brenvo::law_dir(), names[i]));
  size_t sink = 0;
  bench::print_pairs_per_call(
      std::atol(argv[1]), "dirudoz_load", [&] { sink += answer().size(); }, "read of the files",
      [&] {
        std::string text;
        for (const auto& p : paths)
          if (brenvo::read_whole_file(p, text) == 0)
            sink += text.size();
      });
  return sink ? 0 : 1;
}
