// What the bench programs share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace bench {

// The in-process figure beside a program's whole-process one: the work run n
// times in a loop, as the launcher pays for it with its libraries long
// loaded, printed as "min median max" in ms per call.
template <class Work> void print_per_call(long n, Work&& work) {
  std::vector<double> ms;
  work(); // the first call warms the caches, as the launcher's earlier ticks did
  for (long i = 0; i < std::max(1L, n); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f %.3f %.3f\n", ms.front(), ms[ms.size() / 2], ms.back());
}

// brenvo::dir_size (and so folder_bytes), without the command module it
// lives in and everything that one links.
inline uint64_t dir_size(const std::string& folder) {
  return platform::folder_size(platform::host_path(folder));
}

} // namespace bench
