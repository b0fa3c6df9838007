// The desktop shell against a bare WebKitGTK window on the same built page:
// time from process start to the page's first contentful paint, and the
// memory of the whole process tree (the UI process and every WebKit process),
// each as a median over alternating runs on an Xvfb display of our own.
//   bench_first_paint LAUNCHER BARE DIST_DIR [PAIRS]
// LAUNCHER must be a test build (it answers on the control socket).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"

namespace {

using namespace std::chrono_literals;

// Starts the launcher and the bare window in turn in one private set of folders and takes from
// each run a Sample of paint time and process tree memory. run_launcher polls the page through the
// control socket, while run_bare waits for a line the program prints; both subtract a start time
// from now_ms. That clock is the system clock because the page reports its paint as time since
// 1970, which a steady clock could not be compared with. main gathers the samples in pairs and
// prints medians.
double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives null until the paint is recorded, which keeps run_launcher polling. timeOrigin is in
// milliseconds since 1970 and startTime counts from it, so the sum fits now_ms.
constexpr const char* kProbe =
    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
    "return p ? performance.timeOrigin + p.startTime : null;";

// kB of one field of /proc/PID/status or smaps_rollup.
long field_kb(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  // The key has to open the line, and its colon matters: "Pss:" does not match "Pss_Anon:". atol
  // skips the padding and stops at the unit. A file that cannot be read, as when the process has
  // ended, gives 0.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      return std::atol(line.c_str() + key.size());
  return 0;
}

int parent_of(int pid) {
  return static_cast<int>(field_kb("/proc/" + std::to_string(pid) + "/status", "PPid:"));
}

// RSS counts a shared page in full for every process that maps it, so the sum overstates the
// memory used; PSS divides such a page among them and can be added up.
struct Memory {
  double rss_mib = 0, pss_mib = 0;
  int processes = 0;
};

// The process and every descendant (WebKit's web and network processes, and
// the sandbox helpers between them).
Memory tree_memory(int root) {
  std::vector<int> pids;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (int pid = std::atoi(e->d_name); pid > 0)
        pids.push_back(pid);
    closedir(d);
  }
  Memory m;
  for (int pid : pids) {
    bool ours = false;
    // Climbs through the parents: with root 100, process 120 under 110 under 100 is matched at the
    // third step. The climb ends at 1, or at 0 when a process has gone, and 64 hops bound it if
    // ids change meanwhile.
    for (int p = pid, hops = 0; p > 1 && hops < 64; p = parent_of(p), ++hops)
      if (p == root) {
        ours = true;
        break;
      }
    if (!ours)
      continue;
    const std::string base = "/proc/" + std::to_string(pid);
    m.rss_mib += field_kb(base + "/status", "VmRSS:") / 1024.0;
    m.pss_mib += field_kb(base + "/smaps_rollup", "Pss:") / 1024.0;
    ++m.processes;
  }
  return m;
}

struct Sample {
  double paint_ms = -1;
  Memory memory;
};

std::map<std::string, std::string> base_env(const std::string& display, const std::string& root) {
  return {{"DISPLAY", display},
          {"XDG_CONFIG_HOME", root + "/config"},
          {"XDG_CACHE_HOME", root + "/cache"},
          {"XDG_DATA_HOME", root + "/data"},
          {"XDG_RUNTIME_DIR", root + "/run"},
          {"HOME", root + "/home"},
          {"BRENVO_SYSTEM_ROOT", root + "/system"},
          {"NO_AT_BRIDGE", "1"},
          {"WAYLAND_DISPLAY", ""}};
}

Sample run_launcher(const std::string& exe, const std::string& display, const std::string& root) {
  auto env = base_env(display, root);
  const std::string sock = root + "/control.sock";
  env["BRENVO_GTK_CONTROL"] = sock;
  ::unlink(sock.c_str());
  Sample s;
  double t0 = now_ms();
  // stdout taken (the test build logs page messages there) and read at the end.
  fake::Subprocess p({exe}, env);
  // At most 6000 tries with 5 ms between them, 30 s plus the calls themselves. The polling step
  // does not blur the result, since the page gives the moment of the paint.
  for (int i = 0; i < 6000 && p.running(); ++i) {
    auto a = fake::gtk_control(sock, {{"op", "eval"}, {"js", kProbe}}, 5000);
    if (a && a->value("ok", false) && (*a)["value"].is_number()) {
      s.paint_ms = (*a)["value"].get<double>() - t0;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(1500ms);
  s.memory = tree_memory(p.pid());
  env.erase("BRENVO_GTK_CONTROL");
  fake::run({exe, "--quit"}, env, 20000);
  // Draining the output comes before the wait, because a program blocked on a full pipe would not
  // exit.
  p.read_rest(10000);
  if (!p.wait(10000)) {
    p.kill_now();
    p.wait(5000);
  }
  return s;
}

Sample run_bare(const std::string& exe, const std::string& dist, const std::string& display,
                const std::string& root) {
  Sample s;
  double t0 = now_ms();
  fake::Subprocess p({exe, dist}, base_env(display, root));
  // The number after the six characters of "paint " is taken as milliseconds since 1970. Another
  // first line, or none within 60 s, leaves paint_ms at -1, on which main gives up.
  if (auto line = p.read_line(60000); line && line->rfind("paint ", 0) == 0)
    s.paint_ms = std::atof(line->c_str() + 6) - t0;
  std::this_thread::sleep_for(1500ms);
  s.memory = tree_memory(p.pid());
  p.kill_now();
  p.wait(5000);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LAUNCHER BARE DIST_DIR [PAIRS]\n", argv[0]);
    return 2;
  }
  const int pairs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  fake::XvfbDisplay x;
  if (x.display().empty()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  const std::string root = fake::make_temp_dir();
  for (const char* sub : {"config", "cache", "data", "home", "system"})
    mkdir((root + "/" + sub).c_str(), 0700);
  mkdir((root + "/run").c_str(), 0700);

  // One unmeasured start each: the first one pays for cold disk caches.
  run_launcher(argv[1], x.display(), root);
  run_bare(argv[2], argv[3], x.display(), root);

  std::vector<double> paint[2], rss[2], pss[2], ratio_paint, ratio_rss, ratio_pss;
  int procs[2] = {0, 0};
  for (int i = 0; i < pairs; ++i) {
    Sample ours, bare;
    // The order changes from pair to pair, so that going first does not favour one program.
    if (i % 2 == 0) {
      ours = run_launcher(argv[1], x.display(), root);
      bare = run_bare(argv[2], argv[3], x.display(), root);
    } else {
      bare = run_bare(argv[2], argv[3], x.display(), root);
      ours = run_launcher(argv[1], x.display(), root);
    }
    if (ours.paint_ms < 0 || bare.paint_ms < 0) {
      std::fprintf(stderr, "run %d: no first paint (launcher %.1f, bare %.1f)\n", i, ours.paint_ms,
                   bare.paint_ms);
      return 1;
    }
    const Sample* s[2] = {&ours, &bare};
    for (int k = 0; k < 2; ++k) {
      paint[k].push_back(s[k]->paint_ms);
      rss[k].push_back(s[k]->memory.rss_mib);
      pss[k].push_back(s[k]->memory.pss_mib);
      procs[k] = s[k]->memory.processes;
    }
    // The printed ratio is the median of these, not the quotient of the printed medians: 100, 300,
    // 200 against 100, 100, 200 gives 1, 3, 1 and so 1, while the medians would give 2.
    ratio_paint.push_back(ours.paint_ms / bare.paint_ms);
    ratio_rss.push_back(ours.memory.rss_mib / bare.memory.rss_mib);
    ratio_pss.push_back(ours.memory.pss_mib / bare.memory.pss_mib);
  }
  std::printf("%-28s %12s %12s %8s\n", "", "launcher", "bare WebKit", "ratio");
  std::printf("%-28s %9.1f ms %9.1f ms %8.3f\n", "start to first paint", median(paint[0]),
              median(paint[1]), median(ratio_paint));
  std::printf("%-28s %8.1f MiB %8.1f MiB %8.3f\n", "resident memory (RSS, sum)", median(rss[0]),
              median(rss[1]), median(ratio_rss));
  std::printf("%-28s %8.1f MiB %8.1f MiB %8.3f\n", "proportional memory (PSS)", median(pss[0]),
              median(pss[1]), median(ratio_pss));
  std::printf("%-28s %12d %12d\n", "processes", procs[0], procs[1]);
  std::printf("(medians of %d alternating pairs)\n", pairs);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
