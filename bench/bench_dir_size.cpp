// The size the cache commands would report for a folder:
//   bench_dir_size DIR       printed, one run per process
//   bench_dir_size DIR N     N runs in this process: min, median, max ms per run
#include <cstdio>
#include <cstdlib>

#include "bench/common.h"

int main(int argc, char** argv) {
  if (argc == 3) {
    bench::print_per_call(std::atol(argv[2]), [&] { (void)bench::dir_size(argv[1]); });
    return 0;
  }
  if (argc != 2)
    return 2;
  std::printf("%llu\n", static_cast<unsigned long long>(bench::dir_size(argv[1])));
}
