// Pieces of the loopback wire format shared by the host and brenvo-ctl:
// strict Base64 for raw-bytes payloads and compact JSON text that never throws.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace shell::wire {

// Raw-bytes payloads travel as base's strict Base64: both ends are ours, so
// nothing laxer is ever needed.
using brenvo::base64_decode;
using brenvo::base64_encode;

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
template <class Json> std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace shell::wire
