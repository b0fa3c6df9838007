/*
 * Supplies two strings fixed at build time. With BRENVO_TESTING defined, a JSON file can replace
 * either one, and it is read again on each call.
 */
#include "core/endpoints.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "brenvo/build_config.h"

namespace brenvo {

namespace {

// Test builds only: {"apiRoot": "...", "hostsName": "..."} from $BRENVO_TEST_ENDPOINTS.
std::string override_or(const char* key, const char* fallback) {
#ifdef BRENVO_TESTING
  if (const char* file = std::getenv("BRENVO_TEST_ENDPOINTS")) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, a missing file or broken JSON gives a discarded value, which is not an
    // object, so the fallback is returned.
    auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
    if (doc.is_object() && doc.contains(key) && doc[key].is_string())
      return doc[key].get<std::string>();
  }
#else
  (void)key;
#endif
  return fallback;
}

} // namespace

std::string endpoint_api_root() { return override_or("apiRoot", build::kApiRoot); }
std::string endpoint_hosts_name() { return override_or("hostsName", build::kHostsEntryName); }

} // namespace brenvo
