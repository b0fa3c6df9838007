#include "core/app/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brenvo::runtime {

namespace {

// Grows a thread whenever every thread is busy, so a task that blocks (a
// dialog, a download) never starves the others; idle threads retire.
class Pool {
public:
  void push(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    std::thread([this] { loop(); }).detach();
  }

private:
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
  int threads_ = 0;
};

// Never destroyed: detached tasks may outlive main's return.
Pool& workers() {
  static Pool* p = new Pool;
  return *p;
}
Pool& blocking() {
  static Pool* p = new Pool;
  return *p;
}

class RealClock : public Clock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::mutex clock_mu;
std::shared_ptr<Clock>& clock_slot() {
  static auto* slot = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *slot;
}

} // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }
void spawn_blocking(std::function<void()> task) { blocking().push(std::move(task)); }

Clock& clock() {
  std::lock_guard<std::mutex> lock(clock_mu);
  return *clock_slot();
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard<std::mutex> lock(clock_mu);
  clock_slot() = c ? std::move(c) : std::make_shared<RealClock>();
}

} // namespace brenvo::runtime
