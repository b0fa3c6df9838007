// An unbounded multi-producer channel. The receiver learns that the channel
// is closed once every sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvo {

// Both ends share one State, so values still queued outlive the senders that pushed them. Senders
// count themselves in and out under the mutex, and the receiver takes values from the front, in
// push order, reading closure off that count. make() hands out the first sender already counted,
// so a new channel does not look closed.
template <class T> class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    int senders = 0;
  };

public:
  class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    // No move constructor is declared, so std::move on a sender copies it, and the source stays
    // counted until it is destroyed or reassigned.
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender& operator=(const Sender& o) {
      if (this != &o) {
        detach();
        s_ = o.s_;
        attach();
      }
      return *this;
    }
    ~Sender() { detach(); }

    // False only for a sender with no State; a receiver that is gone is not noticed.
    bool send(T value) {
      if (!s_)
        return false;
      {
        std::lock_guard<std::mutex> lock(s_->mu);
        s_->queue.push_back(std::move(value));
      }
      s_->cv.notify_one();
      return true;
    }

  private:
    void attach() {
      if (!s_)
        return;
      std::lock_guard<std::mutex> lock(s_->mu);
      ++s_->senders;
    }
    void detach() {
      if (!s_)
        return;
      {
        // Unlocked before reset(), which may free the State and its mutex.
        std::lock_guard<std::mutex> lock(s_->mu);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  enum class Status { Value, Timeout, Closed };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}

    // nullopt does not tell empty from closed; recv_for does.
    std::optional<T> try_recv() {
      std::lock_guard<std::mutex> lock(s_->mu);
      if (s_->queue.empty())
        return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

    Status recv_for(std::chrono::milliseconds timeout, T& out) {
      std::unique_lock<std::mutex> lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
      // The queue comes before the count: with two values left and no senders, two calls give
      // Value and the third Closed.
      if (!s_->queue.empty()) {
        out = std::move(s_->queue.front());
        s_->queue.pop_front();
        return Status::Value;
      }
      return s_->senders == 0 ? Status::Closed : Status::Timeout;
    }

  private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

} // namespace brenvo
