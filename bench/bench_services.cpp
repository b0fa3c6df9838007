// Launcher services:
//   bench_services status URL PORT N REPS   N server_status calls at once (each on its own
//       thread, as the runtime runs task commands) against host 127.0.0.1:PORT and status
//       URL, vs one call alone; prints min / median / max of REPS rounds and of the ratio
//       round by round.
//   bench_services news FILE   what news_fetch does with a received body: decode it and
//       write it back compactly, keys in byte order (to stdout).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/services/remote_body.h"
#include "core/services/status.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char out[64];
  std::snprintf(out, sizeof out, "%8.2f / %8.2f / %8.2f", v.front(), v[v.size() / 2], v.back());
  return out;
}

// Wall time of n calls started together; every answer must have its counts.
double round_ms(const std::string& url, uint16_t port, int n, bool& all_up) {
  brenvo::ServiceConfig cfg;
  std::vector<brenvo::ServerStatus> got(static_cast<size_t>(n));
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      got[static_cast<size_t>(i)] = brenvo::server_status("127.0.0.1", port, url, cfg);
    });
  for (auto& t : threads)
    t.join();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  for (const auto& s : got)
    all_up = all_up && s.up && s.online > 0 && s.ping;
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "status" && argc == 6) {
    std::string url = argv[2];
    auto port = static_cast<uint16_t>(std::stoi(argv[3]));
    int n = std::stoi(argv[4]), reps = std::stoi(argv[5]);
    bool all_up = true;
    round_ms(url, port, 1, all_up); // warm-up
    std::vector<double> one, many, ratio;
    for (int r = 0; r < reps; ++r) {
      one.push_back(round_ms(url, port, 1, all_up));
      many.push_back(round_ms(url, port, n, all_up));
      ratio.push_back(many.back() / one.back());
    }
    if (!all_up) {
      std::fprintf(stderr, "bench_services: a call got no counts or no ping\n");
      return 1;
    }
    std::printf("server_status x1              %s ms (min / median / max)\n", spread(one).c_str());
    std::printf("server_status x%-3d at once    %s ms\n", n, spread(many).c_str());
    std::printf("ratio %d at once / one        %s\n", n, spread(ratio).c_str());
    return 0;
  }
  if (mode == "news" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = brenvo::decode_remote_json(ss.str());
    if (!doc)
      return 1;
    std::string out = doc->dump();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_services status URL PORT N REPS | news FILE\n");
  return 64;
}
