// One dirudoz_prefs call made while the badge hotkey is pressed in a burst
// (N presses within 60 ms, the game in front), against the same call with no
// presses: the time from posting the call to the main thread to its answer.
//   bench_hotkey_burst ROUNDS PRESSES
// Prints "quiet MIN MEDIAN MAX" and "burst MIN MEDIAN MAX" in ms. The data
// folder is the one XDG_CONFIG_HOME names. The key pauses are real: a press
// that held the main thread would hold the call behind it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/dispatch.h"
#include "core/handbook/chat.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "fakes/fake_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The in-memory shell with a main thread of its own, as the real shells have.
class MainLoopApp : public fake::FakeApp {
public:
  MainLoopApp() : loop_([this] { run(); }) {}
  ~MainLoopApp() override {
    post({});
    loop_.join();
  }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_one();
  }

private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!fn)
        return;
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread loop_;
};

struct GameInFront : platform::Desktop {
  std::optional<platform::WindowId> foreground() override { return 7; }
  int pid_of(platform::WindowId) override { return 4242; }
  bool activate(platform::WindowId) override { return true; }
};
struct NoKeys : platform::KeySender {
  size_t send(const std::vector<platform::KeyInput>& keys) override { return keys.size(); }
};
struct NoClipboard : platform::Clipboard {
  brenvo::Status set_text(const std::string&) override { return {}; }
  brenvo::Status set_png(const std::string&) override { return {}; }
};

// Posts dirudoz_prefs to the main thread; ms until it is answered.
double timed_call(shell::App& app) {
  auto answered = std::make_shared<std::promise<Clock::time_point>>();
  auto done = answered->get_future();
  const auto t0 = Clock::now();
  app.post([&app, answered] {
    shell::Call call;
    call.name = "dirudoz_prefs";
    call.payload.value = shell::json::object();
    call.window_label = "dirudoz";
    call.reply = shell::Reply([answered](bool, const std::string&) {
      answered->set_value(Clock::now());
    });
    brenvo::dispatch_command(app, call);
  });
  if (done.wait_for(120s) != std::future_status::ready) {
    std::fprintf(stderr, "dirudoz_prefs got no answer in 120 s\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(done.get() - t0).count();
}

// Returns once the main thread has run everything posted before.
void drain(shell::App& app) {
  std::promise<void> ran;
  app.post([&] { ran.set_value(); });
  ran.get_future().wait();
}

void print(const char* label, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s %.3f %.3f %.3f\n", label, ms.front(), ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const int rounds = std::stoi(argv[1]);
  const int presses = std::stoi(argv[2]);
  if (!brenvo::register_core_commands())
    return 1;
  MainLoopApp app;
  auto devices = std::make_shared<brenvo::ChatDevices>();
  devices->desktop = std::make_shared<GameInFront>();
  devices->keys = std::make_shared<NoKeys>();
  devices->clipboard = std::make_shared<NoClipboard>();
  devices->process_name = [](int) { return std::string("GTA5.exe"); };
  app.manage(devices);
  if (!brenvo::prefs_store(brenvo::prefs_default()))
    return 1;
  brenvo::app_handle_set(&app);

  std::vector<double> quiet, burst;
  timed_call(app); // warms the caches
  for (int r = 0; r < rounds; ++r) {
    quiet.push_back(timed_call(app));
    // Presses spread over 60 ms, as a held-down key or a frantic player
    // gives them; the call goes out in the middle of the burst.
    const auto start = Clock::now();
    const auto gap = std::chrono::microseconds(60000) / std::max(1, presses);
    std::thread presser([&] {
      for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_until(start + gap * i);
        app.post([&app] { brenvo::run_hotkey_action(app, 5); });
      }
    });
    std::this_thread::sleep_until(start + 30ms);
    burst.push_back(timed_call(app));
    presser.join();
    drain(app);
    if (!brenvo::chat_sends_idle(app, 120s)) {
      std::fprintf(stderr, "the sends did not end in 120 s\n");
      return 1;
    }
  }
  print("quiet", quiet);
  print("burst", burst);
  return 0;
}
