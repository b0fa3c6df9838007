// The async runtime: plain thread pools for detached tasks, and the clock
// every wait goes through, so tests of long waits run instantly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace brenvo::runtime {

// A detached task on the worker pool; nobody waits for it.
void spawn(std::function<void()> task);
// A detached task on the blocking pool (file, process and window scans).
void spawn_blocking(std::function<void()> task);
// A detached task on the file lane, a pool of a fixed small width: more
// tasks than threads queue in order rather than each take a thread.
void spawn_files(std::function<void()> task);

class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

Clock& clock();
// Tests install a fake clock; nullptr restores the real one.
void set_clock(std::shared_ptr<Clock> c);

} // namespace brenvo::runtime
