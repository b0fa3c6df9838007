#include "core/app/runtime.h"

#include <algorithm>
#include <thread>

#include "core/app/runtime_pool.h"

namespace brenvo::runtime {

void Pool::push(std::function<void()> task, Gone gone) {
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(Entry{std::move(task), std::move(gone)});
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
    Entry next;
    if (order_ == Order::newest_first) {
      next = std::move(queue_.back());
      queue_.pop_back();
    } else {
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    lock.unlock();
    // Dropped unstarted (and outside the lock: dropping a call answers it).
    if (!next.gone || !next.gone->load())
      next.task();
    next = Entry{};
    lock.lock();
  }
}

ByteBudget::Hold ByteBudget::reserve(uint64_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] {
    return ticket == serving_ && (held_ == 0 || held_ + n <= total_);
  });
  ++serving_;
  held_ += n;
  peak_ = std::max(peak_, held_);
  cv_.notify_all();
  return Hold(this, n);
}

uint64_t ByteBudget::peak() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peak_;
}

void ByteBudget::give_back(uint64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  held_ -= n;
  cv_.notify_all();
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
// beside each other and beside the main thread, and a first screen of tiles
// is decoded in a few rounds. The newest requests first: those are of the
// tiles the page shows now.
Pool& files() {
  static Pool* p = new Pool(std::clamp(int(std::thread::hardware_concurrency() / 2), 2, 4),
                            Order::newest_first);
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
void spawn_files(std::function<void()> task, Gone gone) {
  files().push(std::move(task), std::move(gone));
}

ByteBudget& file_budget() {
  static auto* b = new ByteBudget(kFileLaneBytes);
  return *b;
}

Clock& clock() {
  std::lock_guard<std::mutex> lock(clock_mu);
  return *clock_slot();
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard<std::mutex> lock(clock_mu);
  clock_slot() = c ? std::move(c) : std::make_shared<RealClock>();
}

} // namespace brenvo::runtime
