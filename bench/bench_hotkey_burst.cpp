// One dirudoz_prefs call made while the badge hotkey is pressed in a burst
// (N presses within 60 ms, the game in front), against the same call with no
// presses: the time from posting the call to the main thread to its answer.
//   bench_hotkey_burst ROUNDS PRESSES
// Prints "quiet MIN MEDIAN MAX" and "burst MIN MEDIAN MAX" in ms.
// One badge press made while the page's preview of a shot is asked for,
// against the same press with no preview: the time from posting the press
// to the main thread to its paste (Ctrl+V typed), the preview answered
// through the shell's answer channel as a page's call is.
//   bench_hotkey_burst preview ROUNDS BASE ID
// Prints "alone MIN MEDIAN MAX" and "preview MIN MEDIAN MAX" in ms.
// The longest wait of a dirudoz_prefs call, asked every 20 ms, while the
// gallery's CMD (copy, list) runs on a shot or the base folder, per round:
//   bench_hotkey_burst wait ROUNDS BASE CMD [ID]
// Prints "CMD MIN MEDIAN MAX" in ms; the clipboard is $DISPLAY's (xclip).
// The data folder is the one XDG_CONFIG_HOME names. The key pauses are
// real: work that held the main thread would hold the press behind it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/dispatch.h"
#include "core/handbook/chat.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "fakes/fake_app.h"
#include "shell/engine.h"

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
// Tells when a V goes down: the paste of a send.
struct NoKeys : platform::KeySender {
  std::mutex mu;
  std::function<void()> on_paste;
  size_t send(const std::vector<platform::KeyInput>& keys) override {
    for (const auto& k : keys)
      if (k.vk == 'V' && !k.up) {
        std::lock_guard<std::mutex> lock(mu);
        if (on_paste)
          on_paste();
      }
    return keys.size();
  }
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

// The preview of id asked for as a page asks: posted to the main thread,
// answered through the shell's checked answer into a frame for the page.
std::shared_future<void> ask_preview(shell::App& app, const std::string& id) {
  auto answered = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = answered->get_future().share();
  app.post([&app, id, answered] {
    shell::Call call;
    call.name = "dirudoz_screenshot_preview";
    call.payload.value = shell::json{{"id", id}};
    call.window_label = "dirudoz";
    call.reply = shell::page_reply("command " + call.name, [answered](bool ok, std::string&& v) {
      if (!ok || shell::answer_frame(ok, v).size() < 1000) {
        std::fprintf(stderr, "the preview failed: %.200s\n", v.c_str());
        std::exit(1);
      }
      answered->set_value();
    });
    brenvo::dispatch_command(app, call);
  });
  return done;
}

// The longest wait of a main-thread call while the gallery's cmd runs, asked
// as a page asks.
double longest_wait_during(shell::App& app, const std::string& cmd, const std::string& id) {
  auto answered = std::make_shared<std::promise<bool>>();
  auto done = answered->get_future();
  app.post([&app, cmd, id, answered] {
    shell::Call call;
    call.name = cmd;
    call.payload.value = id.empty() ? shell::json::object() : shell::json{{"id", id}};
    call.window_label = "dirudoz";
    call.reply = shell::page_reply("command " + cmd, [answered, cmd](bool ok, std::string&& v) {
      if (!ok)
        std::fprintf(stderr, "%s failed: %.200s\n", cmd.c_str(), v.c_str());
      answered->set_value(ok);
    });
    brenvo::dispatch_command(app, call);
  });
  double longest = 0;
  while (done.wait_for(20ms) != std::future_status::ready)
    longest = std::max(longest, timed_call(app));
  if (!done.get())
    std::exit(1);
  return longest;
}

// Posts a badge press to the main thread; ms until its Ctrl+V is typed.
double press_to_paste(shell::App& app, NoKeys& keys) {
  auto pasted = std::make_shared<std::promise<Clock::time_point>>();
  {
    std::lock_guard<std::mutex> lock(keys.mu);
    keys.on_paste = [pasted, once = std::make_shared<bool>(false)] {
      if (!std::exchange(*once, true))
        pasted->set_value(Clock::now());
    };
  }
  auto done = pasted->get_future();
  const auto t0 = Clock::now();
  app.post([&app] { brenvo::run_hotkey_action(app, 5); });
  if (done.wait_for(120s) != std::future_status::ready) {
    std::fprintf(stderr, "the badge was not pasted in 120 s\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(done.get() - t0).count();
}

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "wait") {
    if (!brenvo::register_core_commands())
      return 1;
    MainLoopApp app;
    brenvo::Prefs prefs = brenvo::prefs_default();
    prefs.screenshot.basePath = argv[3];
    if (!brenvo::prefs_store(prefs))
      return 1;
    const std::string cmd = std::string("dirudoz_screenshot_") + argv[4];
    const std::string id = argc > 5 ? argv[5] : "";
    std::vector<double> ms;
    longest_wait_during(app, cmd, id); // warms the caches and the file's pages
    for (int r = 0; r < std::stoi(argv[2]); ++r)
      ms.push_back(longest_wait_during(app, cmd, id));
    print(argv[4], ms);
    return 0;
  }
  const bool preview = argc == 5 && std::string(argv[1]) == "preview";
  if (argc < 3 || (!preview && argc != 3))
    return 2;
  const int rounds = std::stoi(argv[preview ? 2 : 1]);
  const int presses = preview ? 0 : std::stoi(argv[2]);
  if (!brenvo::register_core_commands())
    return 1;
  MainLoopApp app;
  auto devices = std::make_shared<brenvo::ChatDevices>();
  auto keys = std::make_shared<NoKeys>();
  devices->desktop = std::make_shared<GameInFront>();
  devices->keys = keys;
  devices->clipboard = std::make_shared<NoClipboard>();
  devices->process_name = [](int) { return std::string("GTA5.exe"); };
  app.manage(devices);
  brenvo::Prefs prefs = brenvo::prefs_default();
  if (preview)
    prefs.screenshot.basePath = argv[3];
  if (!brenvo::prefs_store(prefs))
    return 1;
  brenvo::app_handle_set(&app);

  if (preview) {
    std::vector<double> alone, during;
    ask_preview(app, argv[4]).wait(); // warms the caches and the file's pages
    press_to_paste(app, *keys);
    for (int r = 0; r < rounds; ++r) {
      alone.push_back(press_to_paste(app, *keys));
      if (!brenvo::chat_sends_idle(app, 120s))
        return 1;
      auto shown = ask_preview(app, argv[4]);
      during.push_back(press_to_paste(app, *keys));
      shown.wait();
      if (!brenvo::chat_sends_idle(app, 120s))
        return 1;
    }
    print("alone", alone);
    print("preview", during);
    return 0;
  }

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
