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

// Two pieces of work side by side in one process, both warmed: n pairs, the
// one that goes first alternating, so a drifting machine or cache favours
// neither. Prints each as "LABEL min / median / max ms" per call, then the
// ratio a/b taken pair by pair.
template <class A, class B>
void print_pairs_per_call(long n, const char* label_a, A&& a, const char* label_b, B&& b) {
  using Clock = std::chrono::steady_clock;
  auto time = [](auto& work) {
    auto t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  a();
  b();
  std::vector<double> ta, tb, ratio;
  for (long i = 0; i < std::max(1L, n); ++i) {
    double x, y;
    if (i % 2) {
      y = time(b);
      x = time(a);
    } else {
      x = time(a);
      y = time(b);
    }
    ta.push_back(x);
    tb.push_back(y);
    ratio.push_back(x / y);
  }
  auto row = [](const char* label, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("%-24s %8.3f / %8.3f / %8.3f%s\n", label, v.front(), v[v.size() / 2], v.back(),
                unit);
  };
  row(label_a, ta, " ms in process (min / median / max)");
  row(label_b, tb, " ms");
  row("ratio", ratio, "");
}

// brenvo::dir_size (and so folder_bytes), without the command module it
// lives in and everything that one links.
inline uint64_t dir_size(const std::string& folder) {
  return platform::folder_size(platform::host_path(folder));
}

} // namespace bench
