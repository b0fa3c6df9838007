/*
 * Measures system memory, trims working sets on request or from a once-a-second loop, and reports
 * the change in available MiB. Each reading goes from the hooks through memory_info_from into a
 * MemoryInfo, which becomes the page's JSON. Manual cleaning, the automatic tick and a preferences
 * store share one cooldown mark, so each of them pushes back the next automatic check.
 */
#include "core/handbook/memory.h"

#include <future>
#include <mutex>

#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"

namespace brenvo {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kSettle{500};
constexpr milliseconds kTick{1000};

std::mutex g_last_mu;
std::optional<std::chrono::steady_clock::time_point> g_last_clean;

std::mutex g_hooks_mu;
std::optional<MemoryHooks> g_hooks;

// Returns a copy, so the lock is released before a hook runs, and a swap through set_memory_hooks
// affects later calls but not one under way.
MemoryHooks hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  if (g_hooks)
    return *g_hooks;
  return MemoryHooks{[] { return platform::memory_read(); }, platform::trim_working_sets};
}

// Runs fn on the blocking pool and waits for it; false when it threw.
template <class F> bool on_blocking_pool(F fn) {
  // Shared ownership keeps the promise alive while the task is still inside set_value, even if the
  // waiter has already woken and returned.
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  runtime::spawn_blocking([done, fn = std::move(fn)]() mutable {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    result.get();
    return true;
  } catch (...) {
    return false;
  }
}

// Both sides are cast to signed before subtracting, since an unsigned difference would wrap when
// memory shrank: 5000 before and 4800 after gives -200.
int64_t gain_of(const MemoryInfo& before, const MemoryInfo& after) {
  return static_cast<int64_t>(after.available) - static_cast<int64_t>(before.available);
}

} // namespace

void to_json(nlohmann::ordered_json& j, const MemoryInfo& m) {
  j = nlohmann::ordered_json{{"total", m.total},
                             {"available", m.available},
                             {"used", m.used},
                             {"usedPercent", m.usedPercent},
                             {"level", m.level},
                             {"nextCheckMs", m.nextCheckMs}};
}

void to_json(nlohmann::ordered_json& j, const MemoryCleanReport& r) {
  j = nlohmann::ordered_json{{"info", r.info}, {"freed", r.freed}};
}

const char* memory_level(uint32_t p) {
  return p < 50 ? "green" : p < 70 ? "blue" : p < 85 ? "yellow" : "red";
}

MemoryInfo memory_info_from(const std::optional<platform::MemoryBytes>& bytes,
                            uint64_t next_check_ms) {
  MemoryInfo m;
  m.nextCheckMs = next_check_ms;
  // A failed reading keeps the zeros and "green", but still carries the countdown.
  if (!bytes)
    return m;
  // Bytes become whole MiB, rounded down. With 16384 total and 4096 available, 12288 are used,
  // which is 75 percent and "yellow".
  m.total = bytes->total >> 20;
  m.available = bytes->available >> 20;
  m.used = m.available > m.total ? 0 : m.total - m.available;
  // used <= total, so the percent fits 32 bits; total < 2^44 MiB keeps the product in 64.
  m.usedPercent = m.total == 0 ? 0 : static_cast<uint32_t>(m.used * 100 / m.total);
  m.level = memory_level(m.usedPercent);
  return m;
}

void set_memory_hooks(std::optional<MemoryHooks> h) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks = std::move(h);
}

MemoryInfo memory_status() {
  auto bytes = hooks().read();
  // With automatic cleaning off there is no next check, so the countdown is 0.
  return memory_info_from(bytes, prefs_load().autoMemoryClean ? memory_cooldown_ms() : 0);
}

void memory_mark_clean() {
  auto now = runtime::clock().now();
  std::lock_guard<std::mutex> lock(g_last_mu);
  g_last_clean = now;
}

uint64_t memory_cooldown_ms() {
  auto now = runtime::clock().now();
  std::chrono::steady_clock::time_point last;
  {
    std::lock_guard<std::mutex> lock(g_last_mu);
    last = g_last_clean.value_or(now);
  }
  auto elapsed = now - last;
  if (elapsed >= kMemoryCooldown)
    return 0;
  // The return above keeps this remainder positive, so the unsigned cast cannot wrap. One second
  // after a mark it is 299000; a rest under one millisecond truncates to 0.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<milliseconds>(kMemoryCooldown - elapsed).count());
}

void empty_working_sets() { hooks().trim(); }

MemoryCleanReport memory_clean_measured() {
  MemoryInfo before = memory_status();
  empty_working_sets();
  runtime::clock().sleep_for(kSettle);
  // Marked before the second reading so that the report's nextCheckMs counts from this cleaning,
  // not from the previous mark.
  memory_mark_clean();
  MemoryInfo after = memory_status();
  return MemoryCleanReport{after, gain_of(before, after)};
}

std::optional<std::string> memory_auto_clean_tick() {
  if (!prefs_load().autoMemoryClean || memory_cooldown_ms() != 0)
    return std::nullopt;
  // Every check restarts the cooldown, whether it cleans or not.
  memory_mark_clean();
  MemoryInfo before = memory_status();
  // The percent is truncated, so 69.9 counts as 69 and does not clean. A failed reading counts as
  // 0 and also stops here.
  if (before.usedPercent < kAutoCleanPercent)
    return std::nullopt;
  (void)on_blocking_pool(empty_working_sets);
  runtime::clock().sleep_for(kSettle);
  MemoryInfo after = memory_status();
  int64_t gain = gain_of(before, after);
  // A failed second reading has 0 available, so it ends here silently too.
  if (gain <= 0)
    return std::nullopt;
  return "Память автоматически очищена. Свободно: " + std::to_string(after.available) +
         " МБ (+" + std::to_string(gain) + " МБ)";
}

void memory_auto_clean_run(shell::App& app, const std::function<bool()>& keep_going) {
  // The first tick is due at once. If it takes 2.5 s, those due at 1 s and 2 s follow without a
  // wait, and the one at 3 s waits again.
  auto next = runtime::clock().now();
  while (keep_going()) {
    auto now = runtime::clock().now();
    if (now < next)
      runtime::clock().sleep_for(std::chrono::ceil<milliseconds>(next - now));
    // Asked again after the wait: the application may have gone meanwhile.
    if (!keep_going())
      return;
    // Fixed rate: a tick that ran long brings the next one forward.
    next += kTick;
    if (auto toast = memory_auto_clean_tick())
      emit_toast(app, *toast);
  }
}

void memory_auto_clean_loop(shell::App& app) {
  // The application's handle stays for its whole life; a test that tears its
  // set-up down resets it, which ends the task started for it.
  memory_auto_clean_run(app, [&app] { return app_handle() == &app; });
}

namespace {

Result<std::string> dirudoz_memory_info(CommandContext&) {
  return to_answer(nlohmann::ordered_json(memory_status()));
}

Result<std::string> dirudoz_memory_clean(CommandContext&) {
  MemoryCleanReport report;
  // The wait inside on_blocking_pool keeps report alive while the task writes to it. If the
  // cleaning threw, the page still gets a current status, with nothing freed.
  if (!on_blocking_pool([&report] { report = memory_clean_measured(); }))
    report = MemoryCleanReport{memory_status(), 0};
  return to_answer(nlohmann::ordered_json(report));
}

} // namespace

void register_memory_commands(CommandRegistry& r) {
  r.add("dirudoz_memory_info", RunMode::Main, dirudoz_memory_info);
  // Cleaning blocks for at least the 500 ms settling time, so unlike the plain status query it
  // does not use RunMode::Main.
  r.add("dirudoz_memory_clean", RunMode::Task, dirudoz_memory_clean);
}

} // namespace brenvo
