// In-memory processes, windows and clock for the launch tests: a scripted
// machine that records what the launch did to it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/app/runtime.h"
#include "platform/process_list.h"
#include "platform/windows.h"

namespace fake {

// Time moves only by sleeping; each sleep runs the script hook first.
class StepClock : public brenvo::runtime::Clock {
public:
  using Tp = std::chrono::steady_clock::time_point;
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return t_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    // The hook is copied under the lock and called after it is released, since elapsed() locks mu_
    // again and the hook may query the clock too.
    std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Time moves before the hook is called, so the hook sees this sleep as done. Sleeps of 200
      // ms and then 300 ms call it with (200, 200) and then (500, 300).
      t_ += d;
      sleeps_.push_back(d);
      hook = on_sleep;
    }
    if (hook)
      hook(elapsed(), d);
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(t_ - start_);
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  // Called after each sleep with the time since the clock's start and the sleep's length.
  std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> on_sleep;

private:
  std::mutex mu_;
  Tp start_{std::chrono::hours(1)}; // away from zero, like a real clock
  // Initialised from start_, so it must stay declared after it.
  Tp t_ = start_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// list is the machine's process table: tests fill it with add(), and the code under test reads it
// through snapshot() and shrinks it through terminate().
class FakeProcesses : public platform::Processes {
public:
  std::optional<std::vector<platform::ProcessInfo>> snapshot() override {
    std::lock_guard<std::mutex> lock(mu);
    // A failed snapshot is nullopt, which callers can tell from an empty process list.
    if (fail_snapshot)
      return std::nullopt;
    return list;
  }
  bool terminate(int pid, const std::string& exe) override {
    std::lock_guard<std::mutex> lock(mu);
    // Recorded before the lookup, so pids that matched nothing are listed too. Both pid and exe
    // must match for removal: pid 10 with another exe stays in the list and the call returns
    // false.
    terminated.push_back(pid);
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->pid == pid && it->exe == exe) {
        list.erase(it);
        return true;
      }
    return false;
  }
  brenvo::Status start_hidden(const std::string& exe, const std::string& cwd) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded even when start_error makes the start fail. A successful start adds nothing to
      // list by itself; a test that wants the process to appear adds it in on_start.
      started.emplace_back(exe, cwd);
      if (start_error)
        return brenvo::err(*start_error);
      hook = on_start;
    }
    // Called without the lock so that the hook can use add() or remove_named(), which take it.
    if (hook)
      hook();
    return {};
  }
  void add(int pid, std::string name, std::string exe) {
    std::lock_guard<std::mutex> lock(mu);
    list.push_back({pid, std::move(name), std::move(exe)});
  }
  // Removes every process of that name, as if they had ended by themselves; terminated is not
  // touched.
  void remove_named(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    std::erase_if(list, [&](const auto& p) { return p.name == name; });
  }

  // The methods lock this themselves, so code that holds it to reach the fields must not call
  // them.
  std::mutex mu;
  std::vector<platform::ProcessInfo> list;
  bool fail_snapshot = false;
  std::optional<std::string> start_error;
  std::function<void()> on_start;
  std::vector<int> terminated;
  std::vector<std::pair<std::string, std::string>> started;
};

struct Posted {
  platform::WindowId window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  bool operator==(const Posted&) const = default;
};

// Windows sit in a flat map and are linked by parent id, while order holds the stacking from
// bottom to top. Calls on an unknown id return an empty or false value, except get(), which
// throws.
class FakeWindows : public platform::Windows {
public:
  struct Win {
    std::string cls;
    bool visible = true;
    int width = 0, height = 0;
    int pid = 0;
    uint32_t exstyle = 0;
    // Empty until set_alpha succeeds, and again after the layered style is taken away.
    std::optional<uint8_t> alpha;
    platform::WindowId parent = 0;
    // How often to_bottom() and show() reached this window.
    int lowered = 0, shown = 0;
  };

  // A top-level window above the others.
  platform::WindowId add_top(std::string cls, bool visible, int w, int h, int pid) {
    Win win;
    win.cls = std::move(cls);
    win.visible = visible;
    win.width = w;
    win.height = h;
    win.pid = pid;
    return add(win);
  }
  // Top-level when parent is 0; later windows sit above earlier ones.
  platform::WindowId add(Win w) {
    std::lock_guard<std::mutex> lock(mu);
    platform::WindowId id = next++;
    wins[id] = w;
    // wins and order must change together: kids() looks up each id of order with at(), which
    // throws if the entry is gone.
    order.push_back(id);
    return id;
  }
  void remove(platform::WindowId id) {
    std::lock_guard<std::mutex> lock(mu);
    // Only this window goes. Its children keep their parent id, so exists() still finds them, but
    // a walk from top_level() no longer reaches them.
    wins.erase(id);
    std::erase(order, id);
  }
  Win get(platform::WindowId id) {
    std::lock_guard<std::mutex> lock(mu);
    return wins.at(id);
  }

  std::vector<platform::WindowId> top_level() override { return kids(0); }
  std::vector<platform::WindowId> descendants(platform::WindowId w) override {
    std::vector<platform::WindowId> out;
    // Depth first, topmost child first, each child followed by its own subtree. If A has children
    // B and then C, and B has child D, the result is C, B, D. The lock is taken inside kids() and
    // not held across the recursion.
    for (auto c : kids(w)) {
      out.push_back(c);
      auto more = descendants(c);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }
  bool exists(platform::WindowId w) override {
    std::lock_guard<std::mutex> lock(mu);
    return wins.count(w) > 0;
  }
  std::string class_name(platform::WindowId w) override { return field(w, &Win::cls); }
  bool visible(platform::WindowId w) override { return field(w, &Win::visible); }
  std::optional<platform::WindowSize> client_size(platform::WindowId w) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = wins.find(w);
    if (it == wins.end())
      return std::nullopt;
    return platform::WindowSize{it->second.width, it->second.height};
  }
  int owner_pid(platform::WindowId w) override { return field(w, &Win::pid); }
  uint32_t ex_style(platform::WindowId w) override { return field(w, &Win::exstyle); }
  uint64_t set_ex_style(platform::WindowId w, uint32_t style) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = wins.find(w);
    if (it == wins.end())
      return 0;
    uint32_t before = it->second.exstyle;
    it->second.exstyle = style;
    // Losing the layered bit discards the alpha, so setting the bit again later starts without
    // one.
    if (!(style & platform::kWsExLayered))
      it->second.alpha.reset();
    return before;
  }
  bool set_alpha(platform::WindowId w, uint8_t a) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = wins.find(w);
    // Alpha is accepted only on a window that already has the layered style, so set_ex_style has
    // to come first.
    if (it == wins.end() || !(it->second.exstyle & platform::kWsExLayered))
      return false;
    it->second.alpha = a;
    return true;
  }
  void to_bottom(platform::WindowId w) override {
    std::lock_guard<std::mutex> lock(mu);
    // Only counted; order stays the same, so top_level() returns the same sequence afterwards. The
    // check keeps operator[] from creating a window for an unknown id.
    if (wins.count(w))
      ++wins[w].lowered;
  }
  void show(platform::WindowId w) override {
    std::lock_guard<std::mutex> lock(mu);
    if (wins.count(w)) {
      ++wins[w].shown;
      wins[w].visible = true;
    }
  }
  bool post(platform::WindowId w, uint32_t m, uint64_t wp, int64_t lp) override {
    std::function<void(const Posted&)> hook;
    bool ok;
    {
      std::lock_guard<std::mutex> lock(mu);
      posted.push_back({w, m, wp, lp});
      // Settled before the hook runs: if the hook removes the window, post() still returns true.
      // Messages to unknown windows are recorded as well, with false returned.
      ok = wins.count(w) > 0;
      hook = on_post;
    }
    if (hook)
      hook({w, m, wp, lp});
    return ok;
  }
  std::function<void(const Posted&)> on_post;
  std::vector<Posted> posts() {
    std::lock_guard<std::mutex> lock(mu);
    return posted;
  }

  std::mutex mu;
  std::map<platform::WindowId, Win> wins;
  std::vector<platform::WindowId> order;
  std::vector<Posted> posted;
  // Ids count up from here and are not reused after remove(); 0 is kept for "no parent".
  platform::WindowId next = 0x400001;

private:
  // Reads one member under the lock; an unknown window yields T{}, that is "", false or 0.
  template <class T> T field(platform::WindowId w, T Win::*m) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = wins.find(w);
    return it == wins.end() ? T{} : it->second.*m;
  }
  std::vector<platform::WindowId> kids(platform::WindowId parent) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<platform::WindowId> out;
    // Backwards through order, so the window added last comes first.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (wins.at(*it).parent == parent)
        out.push_back(*it);
    return out;
  }
};

} // namespace fake
