// Server status for the play screen: players online out of slots from the
// game host's status endpoint, and a round-trip time from timed TCP connects
// with the system ping as fallback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/services/services.h"

namespace brenvo {

class CommandRegistry;

struct ServerStatus {
  uint32_t online = 0;
  uint32_t max = 0;
  std::optional<uint64_t> ping;
  bool up = false;
};
// Members in declared order, ping written as null when absent.
nlohmann::ordered_json to_json(const ServerStatus& s);

struct StatusCounts {
  uint32_t online = 0;
  uint32_t max = 0;
};
// The counts of a status document; none unless "online" is a JSON integer
// >= 0 (a value beyond 32 bits keeps its low 32 bits).
std::optional<StatusCounts> status_counts_from(const nlohmann::json& doc);

// Milliseconds from ping's output, already lower-cased by ping_text_lower.
std::optional<uint64_t> parse_ping_output(std::string_view lowered);
// Lossy UTF-8 decoding and lower-casing of ping's output.
std::string ping_text_lower(std::string_view raw);

// The ping arguments of the Windows design (one echo, 2000 ms reply time-out).
std::vector<std::string> icmp_ping_args(const std::string& host);
// The same request in iputils' terms: Windows' -n (count) and -w
// (milliseconds) mean "numeric" and "deadline in seconds" there.
std::vector<std::string> iputils_ping_args(const std::vector<std::string>& windows_args);
// Whether host may go to ping as its host argument: a name or address made of
// letters, digits and . - _ : % that does not start with '-'.
bool ping_host_acceptable(std::string_view host);

// One timed TCP connect to the first resolved address (3 s).
std::optional<uint64_t> tcp_ping_ms(const std::string& host, uint16_t port,
                                    const ServiceConfig& cfg);
// One run of the system ping.
std::optional<uint64_t> icmp_ping_ms(const std::string& host, const ServiceConfig& cfg);

using PingAttempt = std::function<std::optional<uint64_t>()>;
// Two TCP attempts, the smaller value; only when neither gives one, icmp.
std::optional<uint64_t> measure_ping(const PingAttempt& tcp_attempt, const PingAttempt& icmp);
std::optional<uint64_t> measure_ping(const std::string& host, uint16_t port,
                                     const ServiceConfig& cfg);

// GET of the status URL; no request when it is absent or empty.
std::optional<StatusCounts> fetch_status_counts(const std::optional<std::string>& url,
                                                const ServiceConfig& cfg);

ServerStatus server_status(const std::string& host, uint16_t port,
                           const std::optional<std::string>& status_url, const ServiceConfig& cfg);

// Registers server_status.
void register_status_commands(CommandRegistry& registry);

} // namespace brenvo
