// One log command's work for bench/run.sh (the client folder comes from the
// settings, as in the launcher):
//   bench_logs read ID | summary | export TARGET     once, the answer on stdout
//   bench_logs read ID RUNS | summary RUNS           in process, min / median / max ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/services/logs.h"

namespace {

int print(const brenvo::Result<std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "bench_logs: %s\n", r.error().c_str());
    return 1;
  }
  std::fwrite(r->data(), 1, r->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

brenvo::Result<std::string> read_answer(const std::string& id) {
  auto v = brenvo::read_log_task(id);
  if (!v)
    return brenvo::err(v.error());
  return brenvo::log_view_json(*v);
}

brenvo::Result<std::string> summary_answer() {
  return nlohmann::ordered_json(brenvo::logs_summary_build()).dump();
}

// What the launcher pays per call, without the process around it.
int loop(int runs, const std::function<brenvo::Result<std::string>()>& call) {
  std::vector<double> ms;
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto answer = call();
    auto t1 = std::chrono::steady_clock::now();
    if (!answer)
      return print(answer);
    bytes += answer->size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f / %.3f / %.3f ms (min / median / max of %d, %zu answer bytes)\n", ms.front(),
              ms[ms.size() / 2], ms.back(), runs, bytes / ms.size());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "read" && argc == 3)
    return print(read_answer(argv[2]));
  if (verb == "read" && argc == 4 && std::atoi(argv[3]) > 0)
    return loop(std::atoi(argv[3]), [&] { return read_answer(argv[2]); });
  if (verb == "summary" && argc == 2)
    return print(summary_answer());
  if (verb == "summary" && argc == 3 && std::atoi(argv[2]) > 0)
    return loop(std::atoi(argv[2]), summary_answer);
  if (verb == "export" && argc > 2)
    return print(brenvo::export_logs_task(argv[2]));
  std::fprintf(stderr, "usage: bench_logs read ID [RUNS] | summary [RUNS] | export TARGET\n");
  return 64;
}
