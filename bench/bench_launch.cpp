// Pieces of the game launch, one per process run, for bench/run.sh:
//   bench_launch snapshot [N]          one process snapshot (what the monitor takes each
//                                      tick)
//   bench_launch folder_bytes DIR [N]  the byte count of a download folder
//   bench_launch make_tree DIR N       N small files in 100 sub-folders of DIR
// With N, the work runs N times in this process: min, median, max ms per run.
// Only the platform layer is linked: the launcher's other libraries are not
// the work's, and loading them would dwarf it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common.h"
#include "platform/process_list.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "snapshot" && argc == 3) {
    bench::print_per_call(std::atol(argv[2]), [] { (void)platform::processes().snapshot(); });
    return 0;
  }
  if (mode == "snapshot") {
    auto list = platform::processes().snapshot();
    std::printf("%zu\n", list ? list->size() : 0);
    return list ? 0 : 1;
  }
  if (mode == "folder_bytes" && argc == 3) {
    std::printf("%llu\n", static_cast<unsigned long long>(bench::dir_size(argv[2])));
    return 0;
  }
  if (mode == "folder_bytes" && argc == 4) {
    bench::print_per_call(std::atol(argv[3]), [&] { (void)bench::dir_size(argv[2]); });
    return 0;
  }
  if (mode == "make_tree" && argc == 4) {
    long n = std::atol(argv[3]);
    for (long i = 0; i < n; ++i) {
      std::string dir = std::string(argv[2]) + "/d" + std::to_string(i % 100);
      if (i < 100)
        std::filesystem::create_directories(dir);
      std::ofstream(dir + "/f" + std::to_string(i)) << std::string(i % 97 + 1, 'x');
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_launch snapshot [N] | folder_bytes DIR [N] | make_tree DIR N\n");
  return 2;
}
