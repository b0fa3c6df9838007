// Pieces of the game launch, one per process run, for bench/run.sh:
//   bench_launch snapshot [N]        one process snapshot (what the monitor takes each
//                                    tick); with N, the mean of N in this process, in ms
//   bench_launch folder_bytes DIR    the byte count of a download folder
//   bench_launch make_tree DIR N     N small files in 100 sub-folders of DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/game/launch.h"
#include "platform/process_list.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "snapshot" && argc == 3) {
    long n = std::max(1L, std::atol(argv[2]));
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i)
      platform::processes().snapshot();
    std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    std::printf("%.3f\n", d.count() / static_cast<double>(n));
    return 0;
  }
  if (mode == "snapshot") {
    auto list = platform::processes().snapshot();
    std::printf("%zu\n", list ? list->size() : 0);
    return list ? 0 : 1;
  }
  if (mode == "folder_bytes" && argc == 3) {
    std::printf("%llu\n", static_cast<unsigned long long>(brenvo::folder_bytes(argv[2])));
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
  std::fprintf(stderr, "usage: bench_launch snapshot | folder_bytes DIR | make_tree DIR N\n");
  return 2;
}
