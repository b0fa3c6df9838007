// The thread pool behind the runtime's spawns; apart so tests can drive one
// of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brenvo::runtime {

// Grows a thread whenever every thread is busy or already promised a task,
// so a task that blocks (a dialog, a download) never holds up another; idle
// threads retire. A pool of a bounded width grows no further: tasks beyond
// it wait their turn in order. Threads are detached: a pool must outlive
// them (never destroy one).
class Pool {
public:
  explicit Pool(int width = 0) : width_(width) {}
  void push(std::function<void()> task);
  // Threads waiting for a task.
  int idle() const;

private:
  void loop();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Counted until the thread has its task: one woken but not yet running
  // still counts here, which is why push compares it with the queue.
  int idle_ = 0;
  int threads_ = 0;
  const int width_; // 0: unbounded
};

} // namespace brenvo::runtime
