// The worker pool: a task pushed while every thread is busy, or already
// promised the task before it, starts at once on a thread of its own.
#include "core/app/runtime_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Bounds for a slow, loaded machine; the fault makes the first wait run out.
constexpr auto kBound = 20s;

struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  void open() {
    std::lock_guard<std::mutex> lock(mu);
    set = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kBound, [&] { return set; });
  }
};

bool wait_idle(brenvo::runtime::Pool& pool, int n) {
  auto until = std::chrono::steady_clock::now() + kBound;
  while (pool.idle() != n) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::yield();
  }
  return true;
}

// One idle thread, then two tasks back to back: the first waits for the
// second to start, which it can only do on a second thread. Rounds, because
// the fault shows only when the pushes beat the woken thread to the lock.
TEST(WorkerPool, TaskPushedBehindAWokenThreadStartsAtOnce) {
  // Threads are detached and wait on their pool: pools are never destroyed.
  static auto* pools = new std::vector<std::unique_ptr<brenvo::runtime::Pool>>;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto& pool = *pools->emplace_back(std::make_unique<brenvo::runtime::Pool>());
    Latch warmed;
    pool.push([&] { warmed.open(); });
    ASSERT_TRUE(warmed.wait());
    ASSERT_TRUE(wait_idle(pool, 1));

    auto second_started = std::make_shared<Latch>();
    auto first_done = std::make_shared<Latch>();
    auto saw_second = std::make_shared<bool>(false);
    pool.push([=] {
      *saw_second = second_started->wait();
      first_done->open();
    });
    pool.push([=] { second_started->open(); });
    ASSERT_TRUE(first_done->wait());
    ASSERT_TRUE(*saw_second) << "the second task waited behind the first";
  }
}

} // namespace
