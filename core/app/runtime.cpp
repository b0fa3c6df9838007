#include "core/app/runtime.h"

#include <algorithm>
#include <thread>

#include "core/app/runtime_pool.h"

namespace brenvo::runtime {

void Pool::push(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own; a woken thread
  // takes one task only once it runs again.
  if (queue_.size() <= static_cast<size_t>(idle_)) {
    cv_.notify_one();
    return;
  }
  if (width_ > 0 && threads_ >= width_)
    return; // taken by the next thread that finishes its task
  ++threads_;
  std::thread([this] { loop(); }).detach();
}

int Pool::idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_;
}

void Pool::loop() {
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

namespace {

// Never destroyed: detached tasks may outlive main's return.
Pool& workers() {
  static Pool* p = new Pool;
  return *p;
}
Pool& blocking() {
  static Pool* p = new Pool;
  return *p;
}
// Half the cores, two to four threads: the gallery's reads and decodes run
// beside each other and beside the main thread, a first screen of tiles is
// decoded in a few rounds, and a page asking for a thousand at once holds at
// most four files in memory, not a thousand.
Pool& files() {
  static Pool* p = new Pool(std::clamp(int(std::thread::hardware_concurrency() / 2), 2, 4));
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
void spawn_files(std::function<void()> task) { files().push(std::move(task)); }

Clock& clock() {
  std::lock_guard<std::mutex> lock(clock_mu);
  return *clock_slot();
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard<std::mutex> lock(clock_mu);
  clock_slot() = c ? std::move(c) : std::make_shared<RealClock>();
}

} // namespace brenvo::runtime
