// The memory cleaner: the memory card's status, the cleaning on demand and
// the automatic task with its 300-second cooldown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/memory.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

struct MemoryInfo {
  uint64_t total = 0;     // MiB
  uint64_t available = 0; // MiB
  uint64_t used = 0;      // MiB
  uint32_t usedPercent = 0;
  std::string level = "green";
  uint64_t nextCheckMs = 0;

  bool operator==(const MemoryInfo&) const = default;
};

struct MemoryCleanReport {
  MemoryInfo info;
  int64_t freed = 0; // MiB, after minus before: may be negative

  bool operator==(const MemoryCleanReport&) const = default;
};

// Members in declared order.
void to_json(nlohmann::ordered_json& j, const MemoryInfo& m);
void to_json(nlohmann::ordered_json& j, const MemoryCleanReport& r);

inline constexpr std::chrono::milliseconds kMemoryCooldown{300000};
inline constexpr uint32_t kAutoCleanPercent = 70;

// "green" below 50, "blue" below 70, "yellow" below 85, else "red".
const char* memory_level(uint32_t used_percent);
// The record for a reading (none: the query failed, all zeros).
MemoryInfo memory_info_from(const std::optional<platform::MemoryBytes>& bytes,
                            uint64_t next_check_ms);

// Where the status comes from and what a cleaning does; tests install
// doubles, none restores /proc/meminfo and the real trimming.
struct MemoryHooks {
  std::function<std::optional<platform::MemoryBytes>()> read;
  std::function<void()> trim;
};
void set_memory_hooks(std::optional<MemoryHooks> hooks);

MemoryInfo memory_status();
// The rest of the cooldown since the last mark, whole milliseconds.
uint64_t memory_cooldown_ms();
void empty_working_sets();
// Before, cleaning, 500 ms, mark, after. Blocking.
MemoryCleanReport memory_clean_measured();

// One tick of the automatic task: the toast's text when it cleaned and the
// available memory grew.
std::optional<std::string> memory_auto_clean_tick();
// The automatic task's ticks, one a second, caught up when late, while
// keep_going says so before and after each wait (memory_auto_clean_loop:
// for as long as the application's handle is app).
void memory_auto_clean_run(shell::App& app, const std::function<bool()>& keep_going);

// dirudoz_memory_info and dirudoz_memory_clean.
void register_memory_commands(CommandRegistry& registry);

} // namespace brenvo
