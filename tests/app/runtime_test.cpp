// The worker pool: a task pushed while every thread is busy, or already
// promised the task before it, starts at once on a thread of its own; a pool
// of a bounded width never runs more at once, and still runs every task.
#include "core/app/runtime_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/subprocess.h"

namespace {

using namespace std::chrono_literals;

// Only a hang reaches the bound; the fault makes the first wait run out.
constexpr auto kBound = fake::kHang;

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

// Forty tasks that each hold their thread until the first ones are let go:
// never more than two at a time, and every one run.
TEST(WorkerPool, BoundedWidthQueuesTheRest) {
  static auto* pool = new brenvo::runtime::Pool(2);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, done = 0;
  bool go = false;
  for (int i = 0; i < 40; ++i)
    pool->push([&] {
      std::unique_lock<std::mutex> lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait_for(lock, kBound, [&] { return go; });
      --running;
      ++done;
      cv.notify_all();
    });
  std::unique_lock<std::mutex> lock(mu);
  // The other threads an unbounded pool would have are started by now.
  ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return running >= 2; }));
  go = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return done == 40; }));
  EXPECT_EQ(most, 2);
}

// A lane of one thread, busy: of the tasks queued meanwhile the newest runs
// first, and one whose asker has gone never runs.
TEST(WorkerPool, NewestFirstAndNothingForTheGone) {
  static auto* pool = new brenvo::runtime::Pool(1, brenvo::runtime::Order::newest_first);
  Latch busy, release;
  std::mutex mu;
  std::vector<int> ran;
  Latch all_done;
  pool->push([&] {
    busy.open();
    release.wait();
  });
  ASSERT_TRUE(busy.wait());
  // The oldest, so the last to run.
  pool->push([&] { all_done.open(); });
  auto gone = std::make_shared<std::atomic<bool>>(false);
  for (int i = 1; i <= 4; ++i)
    pool->push(
        [&, i] {
          std::lock_guard<std::mutex> lock(mu);
          ran.push_back(i);
        },
        i % 2 ? gone : nullptr);
  gone->store(true);
  release.open();
  ASSERT_TRUE(all_done.wait());
  ASSERT_TRUE(wait_idle(*pool, 1));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(ran, (std::vector<int>{4, 2}));
}

// Jobs of many sizes from many threads: never more held than the budget,
// but for a job larger than it, which runs alone; and every job is served.
TEST(ByteBudget, HoldsNoMoreThanItsTotal) {
  brenvo::runtime::ByteBudget budget(1000);
  std::mutex mu;
  uint64_t held = 0, most = 0, most_with_big = 0;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const uint64_t n = (t == 0 && i % 50 == 0) ? 2500 : 1 + (t * 131 + i * 37) % 400;
        auto hold = budget.reserve(n);
        {
          std::lock_guard<std::mutex> lock(mu);
          held += n;
          uint64_t& record = n > 1000 ? most_with_big : most;
          record = std::max(record, held);
        }
        std::this_thread::yield();
        {
          std::lock_guard<std::mutex> lock(mu);
          held -= n;
        }
        ++served;
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(served, 1600);
  EXPECT_LE(most, 1000u);
  EXPECT_EQ(most_with_big, 2500u) << "a job above the budget ran beside another";
  EXPECT_LE(budget.peak(), 2500u);
}

} // namespace
