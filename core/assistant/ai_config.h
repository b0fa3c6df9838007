// The assistant's one configuration: the model server's port and probes,
// the download sizes, addresses, time-outs and the engine digests. The
// defaults are the product's; a test build takes overrides, so its runs
// take seconds on a free port and write megabytes, not gigabytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brenvo {

// The engine's release tag and the two builds the launcher fetches.
inline constexpr const char* kEngineRelease = "b10442";

struct AiConfig {
  uint16_t port = 18765;
  int probe_count = 240;
  std::chrono::milliseconds probe_interval{250};
  // After the scoped kill of a foreign server on the port.
  std::chrono::milliseconds kill_wait{400};
  uint64_t model_min_size = 1'700'000'000;
  uint64_t engine_min_size = 4'000'000;
  // Full addresses, tried in order (host, then mirror).
  std::vector<std::string> model_sources;
  std::string engine_vulkan_url;
  std::string engine_cpu_url;
  // Lower-case hex; empty: no digest known, every archive of that build is refused.
  std::string engine_vulkan_sha256;
  std::string engine_cpu_sha256;
  unsigned connect_timeout_s = 25;
  // A download that receives no byte for this long fails; there is no overall limit.
  unsigned stall_timeout_s = 60;
  unsigned health_timeout_s = 2;
};

// The build's values with a test build's overrides (the member "ai" of the
// endpoint override file, see ai_config_from_json).
AiConfig ai_config();

// Defaults with the members of an override object: "port", "probeCount",
// "probeIntervalMs", "killWaitMs", "modelMinSize", "engineMinSize",
// "modelSources" (list), "engineVulkanUrl", "engineCpuUrl",
// "engineVulkanSha256", "engineCpuSha256", "connectTimeoutS",
// "stallTimeoutS", "healthTimeoutS". Unknown members are refused, so a
// misspelt override fails loudly instead of falling back to the product's.
Result<AiConfig> ai_config_from_json(const AiConfig& base, const std::string& json_text);

// The build's address and digest of an engine build ("vulkan" or "cpu").
std::string ai_engine_url(const AiConfig& c, const std::string& build);
std::string ai_engine_sha256(const AiConfig& c, const std::string& build);

// Checks a downloaded engine archive against its build's digest before any
// of it is unpacked or run; a mismatch (or an unknown digest, or an archive
// that cannot be read) deletes it and fails with the damaged-archive text.
Status engine_archive_check(const AiConfig& c, const std::string& build,
                            const std::string& archive_host_path);

#ifdef BRENVO_TESTING
// Unit tests set the whole configuration in-process; none goes back to the
// build's values with the override file.
void set_ai_config(std::optional<AiConfig> c);
#endif

} // namespace brenvo
