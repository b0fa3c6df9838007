/*
 * Assembles the assistant's configuration and checks a downloaded engine archive against it. The
 * values start from the build's constants; in a test build a configuration set in-process goes
 * first, and otherwise the override object's members are laid over those constants. Each call of
 * ai_config answers a value of its own, so a caller works on a snapshot that later calls do not
 * change. The address and digest lookups take such a snapshot with a build name, and the archive
 * check goes through the digest lookup.
 */
#include "core/assistant/ai_config.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "brenvo/build_config.h"
#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "core/services/release_verify.h"
#include "platform/files.h"

namespace brenvo {

namespace {

// Joined to both the host and the mirror, so the two must lay the file out alike. It begins with a
// slash, which is why theirs are stripped.
constexpr const char* kModelPath =
    "/Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf?download=true";

// The tag stands in both the folder and the file name: "cpu" ends in
// /releases/download/b10442/llama-b10442-bin-win-cpu-x64.zip.
std::string engine_asset_url(const std::string& base, const char* build) {
  return strip_trailing_slashes(base) + "/releases/download/" + kEngineRelease + "/llama-" +
         kEngineRelease + "-bin-win-" + build + "-x64.zip";
}

// Fills only what the build supplies; the port, probes, sizes and time-outs keep AiConfig's own
// initial values.
AiConfig build_defaults() {
  AiConfig c;
  c.model_sources = {strip_trailing_slashes(build::kAiModelHost) + kModelPath,
                     strip_trailing_slashes(build::kAiModelMirror) + kModelPath};
  c.engine_vulkan_url = engine_asset_url(build::kAiEngineBase, "vulkan");
  c.engine_cpu_url = engine_asset_url(build::kAiEngineBase, "cpu");
  c.engine_vulkan_sha256 = ascii_lower(build::kAiEngineSha256Vulkan);
  c.engine_cpu_sha256 = ascii_lower(build::kAiEngineSha256Cpu);
  return c;
}

#ifdef BRENVO_TESTING
std::mutex g_mu;
std::optional<AiConfig> g_test_config;
#endif

// Converts nothing: "80", -1 and 2.0 are all refused for a number. On false `out` is left as it
// was.
template <class T> bool take(const nlohmann::json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string())
      return false;
    out = v.get<std::string>();
  } else {
    if (!v.is_number_unsigned())
      return false;
    auto n = v.get<uint64_t>();
    // Checked before the cast, which would wrap: 65536 for the 16-bit port would become 0.
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return false;
    out = static_cast<T>(n);
  }
  return true;
}

bool take_ms(const nlohmann::json& v, std::chrono::milliseconds& out) {
  uint32_t ms = 0;
  if (!take(v, ms))
    return false;
  out = std::chrono::milliseconds(ms);
  return true;
}

} // namespace

Result<AiConfig> ai_config_from_json(const AiConfig& base, const std::string& json_text) {
  // With exceptions off, malformed text gives a discarded value, which is no object either, so one
  // test covers both.
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (!doc.is_object())
    return err("the assistant's overrides are not a JSON object");
  AiConfig c = base;
  for (const auto& [key, v] : doc.items()) {
    bool ok = false;
    if (key == "port")
      ok = take(v, c.port);
    else if (key == "probeCount")
      ok = take(v, c.probe_count);
    else if (key == "probeIntervalMs")
      ok = take_ms(v, c.probe_interval);
    else if (key == "killWaitMs")
      ok = take_ms(v, c.kill_wait);
    else if (key == "modelMinSize")
      ok = take(v, c.model_min_size);
    else if (key == "engineMinSize")
      ok = take(v, c.engine_min_size);
    else if (key == "modelSources") {
      // Gathered aside and moved in only when each element is a string, so a bad list leaves no
      // half of itself. For a value that is not an array `ok` is already false and take is not
      // reached.
      ok = v.is_array();
      std::vector<std::string> sources;
      for (const auto& s : v)
        ok = ok && take(s, sources.emplace_back());
      if (ok)
        c.model_sources = std::move(sources);
    } else if (key == "engineVulkanUrl")
      ok = take(v, c.engine_vulkan_url);
    else if (key == "engineCpuUrl")
      ok = take(v, c.engine_cpu_url);
    else if (key == "engineVulkanSha256")
      ok = take(v, c.engine_vulkan_sha256);
    else if (key == "engineCpuSha256")
      ok = take(v, c.engine_cpu_sha256);
    else if (key == "connectTimeoutS")
      ok = take(v, c.connect_timeout_s);
    else if (key == "stallTimeoutS")
      ok = take(v, c.stall_timeout_s);
    else if (key == "healthTimeoutS")
      ok = take(v, c.health_timeout_s);
    else
      return err("unknown assistant override `" + key + "`");
    if (!ok)
      return err("bad value for the assistant override `" + key + "`");
  }
  // Lowered once more, since an override may bring upper-case hex.
  c.engine_vulkan_sha256 = ascii_lower(c.engine_vulkan_sha256);
  c.engine_cpu_sha256 = ascii_lower(c.engine_cpu_sha256);
  return c;
}

AiConfig ai_config() {
#ifdef BRENVO_TESTING
  {
    // Held for the copy only; the block ends before the override text is fetched and parsed.
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_test_config)
      return *g_test_config;
  }
  if (auto text = endpoint_override_json("ai")) {
    // A broken override is a broken test set-up: the product's addresses
    // would be refused by the test build anyway, so say why.
    auto c = ai_config_from_json(build_defaults(), *text);
    if (c)
      return *c;
    fprintf(stderr, "[launcher] %s\n", c.error().c_str());
  }
#endif
  return build_defaults();
}

// Any name but "vulkan" means the cpu build, here and in the digest lookup alike, so address and
// digest stay a pair.
std::string ai_engine_url(const AiConfig& c, const std::string& build) {
  return build == "vulkan" ? c.engine_vulkan_url : c.engine_cpu_url;
}

std::string ai_engine_sha256(const AiConfig& c, const std::string& build) {
  return build == "vulkan" ? c.engine_vulkan_sha256 : c.engine_cpu_sha256;
}

Status engine_archive_check(const AiConfig& c, const std::string& build,
                            const std::string& archive_host_path) {
  const std::string want = ai_engine_sha256(c, build);
  // The empty test goes first: without a digest the archive is not read, only removed.
  if (!want.empty() && file_sha256_matches_at(archive_host_path, want))
    return {};
  (void)platform::remove_file(archive_host_path);
  return err(std::string("Повреждён архив движка: контрольная сумма не совпадает с выпуском ") +
             kEngineRelease);
}

#ifdef BRENVO_TESTING
void set_ai_config(std::optional<AiConfig> c) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_test_config = std::move(c);
}
#endif

} // namespace brenvo
