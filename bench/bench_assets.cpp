// One asset request answered from the embedded table (lookup + a fresh
// brotli decode + content type and policy) against reading the same file
// from disk (open, read, close; the page cache is warm). Passes over every
// file of the folder alternate, so drift of the machine hits both alike.
//   bench_assets DIST [ROUNDS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "shell/assets.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

size_t read_whole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_assets DIST [ROUNDS]\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  std::vector<std::pair<std::string, std::string>> files; // key, disk path
  size_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) {
      files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path().string());
      bytes += e.file_size();
    }
  const auto& table = shell::embedded_assets();
  const std::string csp = brenvo::app_csp();
  const int reps = std::max<int>(1, static_cast<int>(20'000'000 / std::max<size_t>(bytes, 1)));

  size_t sink = 0;
  auto pass_table = [&] {
    auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r)
      for (const auto& f : files)
        sink += shell::resolve_asset(table, csp, f.first).body.size();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  auto pass_disk = [&] {
    auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r)
      for (const auto& f : files)
        sink += read_whole(f.second);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  pass_table();
  pass_disk();
  std::vector<double> ours, disk, ratios;
  for (int i = 0; i < rounds; ++i) {
    double a = pass_table(), b = pass_disk();
    ours.push_back(a);
    disk.push_back(b);
    ratios.push_back(a / b);
  }
  const double requests = static_cast<double>(reps) * static_cast<double>(files.size());
  std::printf("files %zu, %zu bytes, %d requests per pass, %d passes (checksum %zu)\n",
              files.size(), bytes, static_cast<int>(requests), rounds, sink % 10);
  std::printf("embedded lookup + decode  %8.2f us/request\n", median(ours) / requests * 1e6);
  std::printf("read from disk            %8.2f us/request\n", median(disk) / requests * 1e6);
  std::printf("ratio embedded/disk       %8.2f\n", median(ratios));
  return 0;
}
