/*
 * Answers the addresses, names, ports and time-outs the launcher uses, from constants fixed in the
 * build or from a JSON document in a test build. The getters hand a key and a fallback to a shared
 * lookup, which calls override_doc and takes the member only if it has the expected type. The
 * document is parsed anew on each lookup, so a changed override counts from the next call.
 */
#include "core/app/endpoints.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "brenvo/build_config.h"

namespace brenvo {

namespace {

#ifdef BRENVO_TESTING
std::mutex g_test_mu;
// Guarded by g_test_mu; while it holds a text, the environment variable is not consulted.
std::optional<std::string> g_test_endpoints;

// Parsing runs with exceptions off: malformed text gives a discarded value and no source gives
// null. Neither is an object, so the is_object() test in the callers turns both into the fallback.
nlohmann::json override_doc() {
  {
    std::lock_guard<std::mutex> lock(g_test_mu);
    if (g_test_endpoints)
      return nlohmann::json::parse(*g_test_endpoints, nullptr, false);
  }
  if (const char* file = std::getenv("BRENVO_TEST_ENDPOINTS")) {
    // An unreadable file reads as no text, which parses as no overrides.
    auto text = brenvo::read_file_text(file);
    return nlohmann::json::parse(text ? *text : std::string(), nullptr, false);
  }
  return nullptr;
}
#endif

// Test builds only: {"apiRoot": "...", "hostsName": "...", ...} from $BRENVO_TEST_ENDPOINTS.
std::string override_or(const char* key, const std::string& fallback) {
#ifdef BRENVO_TESTING
  auto doc = override_doc();
  // The order matters: operator[] on a non-const document would insert a missing key and would
  // throw on a value that is neither object nor null. An empty string still counts as an override.
  if (doc.is_object() && doc.contains(key) && doc[key].is_string())
    return doc[key].get<std::string>();
#else
  (void)key;
#endif
  return fallback;
}

} // namespace

std::string endpoint_api_root() { return override_or("apiRoot", build::kApiRoot); }
std::string endpoint_rebased(const std::string& url) {
  const std::string own = build::kApiRoot;
  // The root itself or a path or query under it; never a longer host name.
  const bool under = url.compare(0, own.size(), own) == 0 &&
                     (url.size() == own.size() || url[own.size()] == '/' || url[own.size()] == '?');
  // Only the root is swapped: with build root R and override T, R/pay?id=1 becomes T/pay?id=1.
  // Without an override the same text comes back.
  return under ? endpoint_api_root() + url.substr(own.size()) : url;
}
std::string endpoint_hosts_name() { return override_or("hostsName", build::kHostsEntryName); }

// ---- Client installation ----

std::string endpoint_rage_download_root() {
  // An override replaces scheme and host together, so it has to bring its own scheme.
  return override_or("rageDownloadRoot", std::string("https://") + build::kRageDownloadHost);
}

std::string endpoint_rage_setup_sha256() {
  return override_or("rageSetupSha256", build::kRageSetupSha256);
}

bool endpoint_loopback_http() {
#ifdef BRENVO_TESTING
  auto doc = override_doc();
  // Only a JSON true counts; 1 or "true" leaves it off.
  return doc.is_object() && doc.contains("loopbackHttp") && doc["loopbackHttp"].is_boolean() &&
         doc["loopbackHttp"].get<bool>();
#else
  return false;
#endif
}

// ---- Game launch ----

namespace {

// Test builds only: a port number under key, else the fixed one.
int override_port_or(const char* key, int fallback) {
#ifdef BRENVO_TESTING
  auto doc = override_doc();
  // A negative, fractional or quoted number fails this test and gives the fallback.
  if (doc.is_object() && doc.contains(key) && doc[key].is_number_unsigned())
    return doc[key].get<int>();
#else
  (void)key;
#endif
  return fallback;
}

} // namespace

int endpoint_launcher_assets_port() { return override_port_or("launcherAssetsPort", 63222); }
std::string endpoint_game_host(const std::string& host) { return override_or("gameHost", host); }
// ---- Community counters ----

std::string endpoint_telegram_web() {
  return override_or("telegramWeb", std::string("https://") + build::kTelegramWebHost);
}
std::string endpoint_telegram_channel() {
  return override_or("telegramChannel", build::kTelegramChannel);
}
std::string endpoint_discord_web() { return override_or("discordWeb", build::kDiscordWeb); }
std::string endpoint_discord_invite() {
  return override_or("discordInvite", build::kDiscordInvite);
}
std::string endpoint_vk_web() { return override_or("vkWeb", build::kVkWeb); }
std::string endpoint_vk_name() { return override_or("vkName", build::kVkName); }
// ---- Law texts ----

std::string endpoint_law_texts_base() { return override_or("lawTextsBase", build::kLawTextsBase); }
// ---- Self-update ----

std::string endpoint_release_pubkey() {
  return override_or("releasePubkey", build::kReleasePubkey);
}

unsigned endpoint_timeout_s(const char* key, unsigned shipped) {
#ifdef BRENVO_TESTING
  auto doc = override_doc();
  if (doc.is_object() && doc.contains(key) && doc[key].is_number_unsigned()) {
    // Compared at 64 bits before narrowing, or 4294967297 would pass as 1. An override can only
    // shorten the bound: with 30 shipped, 5 gives 5, while 0 and 31 give 30.
    const uint64_t s = doc[key].get<uint64_t>();
    if (s > 0 && s <= shipped)
      return static_cast<unsigned>(s);
  }
#else
  (void)key;
#endif
  return shipped;
}

std::optional<std::string> endpoint_override_json(const char* key) {
#ifdef BRENVO_TESTING
  auto doc = override_doc();
  // Any JSON type is accepted here: a string comes back with its quotes, and a null member as the
  // text "null", not as none.
  if (doc.is_object() && doc.contains(key))
    return doc[key].dump();
#else
  (void)key;
#endif
  return std::nullopt;
}

#ifdef BRENVO_TESTING
// The text is not parsed here. A malformed one still hides the environment's file and acts as no
// overrides.
void set_test_endpoints(std::optional<std::string> json_text) {
  std::lock_guard<std::mutex> lock(g_test_mu);
  g_test_endpoints = std::move(json_text);
}
#endif

} // namespace brenvo
