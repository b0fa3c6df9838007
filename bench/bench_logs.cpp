// One log command's work for bench/run.sh (the client folder comes from the
// settings, as in the launcher):
//   bench_logs read ID | summary | export TARGET     once, the answer on stdout
//   bench_logs read ID RUNS | summary RUNS           in process, min / median / max ms
//   bench_logs grow ID RUNS                          the read while a writer appends to
//                                                    the log: ms and the read's peak memory
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/services/logs.h"
#include "platform/paths.h"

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

// kB of a line of /proc/self/status ("VmRSS:", "VmHWM:").
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0)
      return std::atof(line.c_str() + std::char_traits<char>::length(key)) / 1024.0;
  return 0;
}

// The viewer's read of a log that another writer appends to all along, as
// the client does: each run releases the writer for 16 MiB more, so the log
// grows under every read. The peak is the resident memory the read took
// over what the process held before it.
int grow(const std::string& id, int runs) {
  auto rage = brenvo::rage_folder_for_logs();
  if (!rage) {
    std::fprintf(stderr, "bench_logs: no client folder\n");
    return 1;
  }
  const std::string path = platform::host_path(*rage) + "/" + id;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  // Large buffers mapped and unmapped each time, not kept by the allocator:
  // every run's peak is its own.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string block;
  while (block.size() < (1u << 20))
    block += "2024-06-10 09:00:01 [WARN] a line the client goes on writing while it is read\n";
  std::mutex mu;
  std::condition_variable cv;
  uint64_t allowed = 0, written = 0;
  bool stop = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || written < allowed; });
      if (stop)
        return;
      lock.unlock();
      const ssize_t n = ::write(fd, block.data(), block.size());
      lock.lock();
      if (n <= 0)
        return;
      written += static_cast<uint64_t>(n);
    }
  });
  std::vector<double> ms, peak;
  size_t answer = 0;
  for (int i = 0; i < runs; ++i) {
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
    const double before = status_mib("VmRSS:");
    {
      std::lock_guard<std::mutex> lock(mu);
      allowed += 16u << 20;
    }
    cv.notify_all();
    auto t0 = std::chrono::steady_clock::now();
    auto a = read_answer(id);
    auto t1 = std::chrono::steady_clock::now();
    if (!a)
      return print(a);
    answer = std::max(answer, a->size());
    peak.push_back(status_mib("VmHWM:") - before);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  uint64_t grew;
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    grew = written;
  }
  cv.notify_all();
  writer.join();
  ::close(fd);
  std::sort(ms.begin(), ms.end());
  std::sort(peak.begin(), peak.end());
  const double limit = 3 * 2.0 + answer / 1048576.0;
  std::printf("%.3f / %.3f / %.3f ms, peak %.2f / %.2f / %.2f MiB (min / median / max of %d; "
              "limit 3 x 2 MiB + the answer = %.2f MiB; the log grew %.0f MiB meanwhile)%s\n",
              ms.front(), ms[ms.size() / 2], ms.back(), peak.front(), peak[peak.size() / 2],
              peak.back(), runs, limit, grew / 1048576.0,
              peak.back() < limit ? "" : " OVER THE LIMIT");
  return peak.back() < limit ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "read" && argc == 3)
    return print(read_answer(argv[2]));
  if (verb == "read" && argc == 4 && std::atoi(argv[3]) > 0)
    return loop(std::atoi(argv[3]), [&] { return read_answer(argv[2]); });
  if (verb == "grow" && argc == 4 && std::atoi(argv[3]) > 0)
    return grow(argv[2], std::atoi(argv[3]));
  if (verb == "summary" && argc == 2)
    return print(summary_answer());
  if (verb == "summary" && argc == 3 && std::atoi(argv[2]) > 0)
    return loop(std::atoi(argv[2]), summary_answer);
  if (verb == "export" && argc > 2)
    return print(brenvo::export_logs_task(argv[2]));
  std::fprintf(
      stderr, "usage: bench_logs read ID [RUNS] | grow ID RUNS | summary [RUNS] | export TARGET\n");
  return 64;
}
