// The strict JSON reader on one file, as the launcher reads its stored records:
// whole-file read, then parse. Exit 0 when it decoded, 1 when refused, 66 unreadable.
//   bench_json FILE       one read and parse
//   bench_json FILE N     in process, N pairs: the parse alone against nlohmann's
//                         own parse of the same bytes (what the reader is built on)
#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "base/json_strict.h"
#include "bench/common.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_json FILE [PAIRS]\n");
    return 64;
  }
  auto text = brenvo::read_file_text(argv[1]);
  if (!text)
    return 66;
  if (argc == 2)
    return brenvo::parse_strict_json(*text) ? 0 : 1;
  if (!brenvo::parse_strict_json(*text))
    return 1;
  // Both build the whole value and drop it, as a record reader does once
  // it has decoded its members.
  bench::print_pairs_per_call(
      std::atol(argv[2]), "strict reader",
      [&] {
        if (!brenvo::parse_strict_json(*text))
          std::abort();
      },
      "nlohmann::json::parse",
      [&] {
        if (nlohmann::json::parse(*text, nullptr, false).is_discarded())
          std::abort();
      });
  return 0;
}
