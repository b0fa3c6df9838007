// The thread pool behind the runtime's spawns, and the file lane's byte
// budget; apart so tests can drive ones of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brenvo::runtime {

// Set once whoever asked for a task has gone (a closed connection, a page
// reloaded): the task is then dropped before it starts. Null: never gone.
using Gone = std::shared_ptr<const std::atomic<bool>>;

enum class Order {
  oldest_first,
  // The latest request is what its page shows now; older ones wait.
  newest_first,
};

// Grows a thread whenever every thread is busy or already promised a task,
// so a task that blocks (a dialog, a download) never holds up another; idle
// threads retire. A pool of a bounded width grows no further: tasks beyond
// it wait their turn. Threads are detached: a pool must outlive them (never
// destroy one).
class Pool {
public:
  explicit Pool(int width = 0, Order order = Order::oldest_first)
      : width_(width), order_(order) {}
  void push(std::function<void()> task, Gone gone = nullptr);
  // Threads waiting for a task.
  int idle() const;

private:
  struct Entry {
    std::function<void()> task;
    Gone gone;
  };
  void loop();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;
  // Counted until the thread has its task: one woken but not yet running
  // still counts here, which is why push compares it with the queue.
  int idle_ = 0;
  int threads_ = 0;
  const int width_; // 0: unbounded
  const Order order_;
};

// Bytes that jobs hold at once: each reserves what it will hold before it
// reads, and waits while that would pass the budget. A job asking for more
// than the whole budget waits until nothing else is held and then runs
// alone, so the peak is the larger of the budget and one job.
class ByteBudget {
public:
  explicit ByteBudget(uint64_t total) : total_(total) {}

  class Hold {
  public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(o.budget_), n_(o.n_) { o.budget_ = nullptr; }
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = o.budget_;
        n_ = o.n_;
        o.budget_ = nullptr;
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    uint64_t bytes() const { return budget_ ? n_ : 0; }

  private:
    friend class ByteBudget;
    Hold(ByteBudget* b, uint64_t n) : budget_(b), n_(n) {}
    void release() {
      if (budget_)
        budget_->give_back(n_);
      budget_ = nullptr;
    }
    ByteBudget* budget_ = nullptr;
    uint64_t n_ = 0;
  };

  Hold reserve(uint64_t n);
  uint64_t total() const { return total_; }
  // The most ever held at once, for tests and benchmarks.
  uint64_t peak() const;

private:
  void give_back(uint64_t n);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  const uint64_t total_;
  // Served in turn: a large job is not passed over for ever by small ones.
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
};

} // namespace brenvo::runtime
