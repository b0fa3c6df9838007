// The strict JSON reader on one file, as the launcher reads its stored records:
// whole-file read, then parse. Exit 0 when it decoded, 1 when refused, 66 unreadable.
#include <cstdio>

#include "base/files.h"
#include "base/json_strict.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_json FILE\n");
    return 64;
  }
  auto text = brenvo::read_file_text(argv[1]);
  if (!text)
    return 66;
  return brenvo::parse_strict_json(*text) ? 0 : 1;
}
