#include <chrono>
#include <mutex>
#include <optional>

#include "core/handbook/handbook.h"
#include "core/app/runtime.h"

namespace brenvo {

namespace {
std::mutex g_last_mu;
std::optional<std::chrono::steady_clock::time_point> g_last_clean;
} // namespace

// Starts the cooldown of the automatic cleaning.
void memory_mark_clean() {
  std::lock_guard<std::mutex> lock(g_last_mu);
  g_last_clean = runtime::clock().now();
}

// The automatic cleaning itself arrives with the memory cleaner; until then
// the task has nothing to watch and ends at once.
void memory_auto_clean_loop(shell::App&) {}

} // namespace brenvo
