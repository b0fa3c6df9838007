// The async runtime: plain thread pools for detached tasks, and the clock
// every wait goes through, so tests of long waits run instantly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/app/runtime_pool.h"

namespace brenvo::runtime {

// A detached task on the worker pool; nobody waits for it.
void spawn(std::function<void()> task);
// A detached task on the blocking pool (file, process and window scans).
void spawn_blocking(std::function<void()> task);
// A detached task on the file lane, a pool of a fixed small width: more
// tasks than threads queue rather than each take a thread, the newest
// first, and one whose asker is gone never starts.
void spawn_files(std::function<void()> task, Gone gone = nullptr);

// What the file lane's jobs hold at once; each reserves all it will read, make and answer first.
// The largest shot's preview (64 MiB) holds about 235 MiB, a copy 128 MiB: beside that preview
// no other large preview or copy runs, only jobs within the 21 MiB left (a 1080p thumbnail).
inline constexpr uint64_t kFileLaneBytes = uint64_t(256) << 20;
ByteBudget& file_budget();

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
