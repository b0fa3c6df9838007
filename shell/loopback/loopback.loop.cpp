// The main thread's loop of posted functions.
#include "shell/loopback/internal.h"

namespace shell::loopback {

void MainLoop::post(std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!ended_) {
      queue_.push_back(std::move(fn));
      // Woken after the unlock: a waiter woken under the lock only blocks on it again.
      lock.unlock();
      cv_.notify_one();
      return;
    }
  }
  // fn is dropped here, outside the lock: what it owns (a pending Reply) may
  // answer from its destructor.
}

void MainLoop::exit(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  if (exiting_)
    return;
  exiting_ = true;
  code_ = code;
  cv_.notify_all();
}

int MainLoop::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return exiting_ || !queue_.empty(); });
    if (exiting_)
      break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
  ended_ = true;
  auto dropped = std::move(queue_);
  queue_.clear();
  lock.unlock();
  dropped.clear();
  return code_;
}

} // namespace shell::loopback
