// Keys let go just after a bound key goes down, under Xvfb: W (or Ctrl) held
// in a window that has the focus, F5 (or Ctrl+F5) pressed, W let go D ms
// after F5 went down; whether the window ends with the key down, how many
// presses of it the window saw (the rounds it saw two), and how long the
// press took to act.
// Usage: bench_hotkey_release HOLDER [ROUNDS] (HOLDER: fake-hotkey_holder).
// The holder runs on the last two CPUs this process may use; the loaded rows
// put a busy loop on each.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/gtk_control.h"
#include "fakes/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

struct Row {
  const char* name;
  bool ctrl = false;   // Ctrl held, Ctrl+F5 bound
  double delay = 0;    // ms from F5 down to the release; < 0 before
  bool random = false; // delay drawn from -10..+10 ms each round
  bool loaded = false; // a busy loop on each of the holder's CPUs
  bool stopped = false;
  bool sync_first = true; // false: the release is the request after F5's press
  int rounds = 300;
};

struct Game {
  Display* d;
  Window w;
  explicit Game(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    XEvent ev;
    XWindowEvent(d, w, StructureNotifyMask, &ev);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  // Presses of `code` up to z's release, and whether it was down then; false
  // when z never came.
  bool read(KeyCode code, KeyCode z, int& presses, bool& down) {
    presses = 0;
    down = true; // held when the round began
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      if (!XPending(d)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease)
        continue;
      if (ev.xkey.keycode == z && ev.type == KeyRelease)
        return true;
      if (ev.xkey.keycode == code) {
        presses += ev.type == KeyPress;
        down = ev.type == KeyPress;
      }
    }
    return false;
  }
};

void sleep_ms(double ms) {
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_hotkey_release HOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string holder_bin = argv[1];
  const int scale = argc > 2 ? std::atoi(argv[2]) : 300;
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set))
      cpus.push_back(c);
  const std::string a = std::to_string(cpus[cpus.size() - 1]);
  const std::string b = std::to_string(cpus[cpus.size() > 1 ? cpus.size() - 2 : 0]);
  const std::string holder_cpus = a + "," + b;

  fake::XvfbDisplay x;
  if (x.display().empty()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 2;
  }
  Game game(x.display());
  Display* kb = XOpenDisplay(x.display().c_str());
  const KeyCode f5 = XKeysymToKeycode(kb, XK_F5), w = XKeysymToKeycode(kb, XK_w),
                ctrl = XKeysymToKeycode(kb, XK_Control_L), z = XKeysymToKeycode(kb, XK_z);
  const int ctrl_rounds = scale * 2 / 3;
  const Row rows[] = {
      {"running, no extra load, W let go 0 ms after (the next request)", false, 0, false, false,
       false, false, scale},
      {"running, no extra load, W let go 20 ms after", false, 20, false, false, false, true, scale},
      {"running, two busy loops on its cores, 1 ms", false, 1, false, true, false, true, scale},
      {"running, two busy loops on its cores, 2 ms", false, 2, false, true, false, true, scale},
      {"running, W let go at random from 10 ms before to 10 ms after", false, 0, true, false, false,
       true, scale},
      {"Ctrl held, Ctrl+F5 bound, 0 ms (the next request)", true, 0, false, false, false, false,
       ctrl_rounds},
      {"Ctrl held, Ctrl+F5 bound, 1 ms", true, 1, false, false, false, true, ctrl_rounds},
      {"stopped with SIGSTOP while F5 is held, W let go 0-10 ms after", false, 0, true, false, true,
       true, scale},
  };
  std::mt19937 rng(53);
  std::printf("%-66s %7s %10s %16s %8s %26s\n", "row", "rounds", "left down", "presses seen",
              "twice", "press acts, ms min/med/max");
  for (const Row& row : rows) {
    std::vector<std::unique_ptr<fake::Subprocess>> loops;
    if (row.loaded)
      for (const std::string& c : {a, b})
        loops.push_back(std::make_unique<fake::Subprocess>(
            std::vector<std::string>{"/usr/bin/taskset", "-c", c, "/bin/sh", "-c",
                                     "while :; do :; done"},
            std::map<std::string, std::string>{}, false));
    fake::Subprocess holder(
        {"/usr/bin/taskset", "-c", holder_cpus, holder_bin, row.ctrl ? "ctrl+0x74" : "0x74"},
        {{"DISPLAY", x.display()}});
    if (holder.read_line(fake::kHangMs) != std::optional<std::string>("held")) {
      std::fprintf(stderr, "the holder did not hold its key\n");
      return 1;
    }
    // Its lines as they come, timed.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::string, Clock::time_point>> lines;
    std::thread reader([&] {
      while (auto line = holder.read_line(fake::kHangMs)) {
        std::lock_guard<std::mutex> lock(mu);
        lines.emplace_back(*line, Clock::now());
        cv.notify_one();
      }
    });
    const KeyCode held = row.ctrl ? ctrl : w;
    int left = 0, missing = 0;
    std::vector<int> seen;
    std::vector<double> acts;
    for (int i = 0; i < row.rounds; ++i) {
      XSetInputFocus(game.d, game.w, RevertToParent, CurrentTime);
      XSync(game.d, False);
      XTestFakeKeyEvent(kb, held, True, CurrentTime);
      XSync(kb, False);
      double delay = row.delay;
      if (row.random)
        delay = std::uniform_real_distribution<double>(row.stopped ? 0 : -10, 10)(rng);
      if (row.stopped) {
        kill(holder.pid(), SIGSTOP);
        while (process_state(holder.pid()) != 'T')
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (delay < 0) {
        XTestFakeKeyEvent(kb, held, False, CurrentTime);
        XSync(kb, False);
        sleep_ms(-delay);
      }
      const Clock::time_point down = Clock::now();
      XTestFakeKeyEvent(kb, f5, True, CurrentTime);
      if (delay >= 0) {
        if (row.sync_first)
          XSync(kb, False);
        sleep_ms(delay);
        XTestFakeKeyEvent(kb, held, False, CurrentTime);
      }
      XSync(kb, False);
      sleep_ms(30 - std::max(delay, 0.0));
      XTestFakeKeyEvent(kb, f5, False, CurrentTime);
      XSync(kb, False);
      if (row.stopped)
        kill(holder.pid(), SIGCONT);
      // Once it acted, what it does for the press is done.
      std::optional<Clock::time_point> acted;
      {
        std::unique_lock<std::mutex> lock(mu);
        if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return !lines.empty(); })) {
          if (lines.front().first == "press 1")
            acted = lines.front().second;
          lines.pop_front();
        }
      }
      if (acted && !row.stopped)
        acts.push_back(std::chrono::duration<double, std::milli>(*acted - down).count());
      else if (!acted)
        ++missing;
      XTestFakeKeyEvent(kb, z, True, CurrentTime);
      XTestFakeKeyEvent(kb, z, False, CurrentTime);
      XSync(kb, False);
      int presses;
      bool still_down;
      if (!game.read(held, z, presses, still_down)) {
        std::fprintf(stderr, "z never reached the window\n");
        return 1;
      }
      left += still_down;
      seen.push_back(presses);
    }
    holder.kill_now();
    reader.join();
    loops.clear();
    std::sort(acts.begin(), acts.end());
    int seen_min = *std::min_element(seen.begin(), seen.end()),
        seen_max = *std::max_element(seen.begin(), seen.end());
    char acted[64] = "-";
    if (!acts.empty())
      std::snprintf(acted, sizeof acted, "%.2f / %.2f / %.2f", acts.front(), acts[acts.size() / 2],
                    acts.back());
    char presses[32];
    std::snprintf(presses, sizeof presses, "%d..%d", seen_min, seen_max);
    const long twice = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
    std::printf("%-66s %7d %10d %16s %8ld %26s%s\n", row.name, row.rounds, left, presses, twice,
                acted, missing ? (" (" + std::to_string(missing) + " never acted)").c_str() : "");
    std::fflush(stdout);
  }
  XCloseDisplay(kb);
  return 0;
}
