// What the remote services (server status, news, community counters,
// payments) need from outside: addresses, names, time-outs and the few
// platform hooks a test replaces. The commands pass service_config(); tests
// build their own pointing at fakes on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace brenvo {

struct ServiceConfig {
  std::string payment_root; // root of the maker's web service, without "/tiskel"
  std::string telegram_web, telegram_channel;
  std::string discord_web, discord_invite;
  std::string vk_web, vk_name;

  unsigned status_timeout_s = 5;
  unsigned news_timeout_s = 30;
  unsigned social_timeout_s = 20;
  unsigned payment_timeout_s = 12;

  // The system ping; a name without '/' is looked up on $PATH.
  std::string ping_program = "ping";
  // Our own bound on one ping run: the program's reply time-out does not
  // cover its name lookup, and a stuck child must not hold the call forever.
  std::chrono::milliseconds ping_limit{10000};
  std::function<std::optional<platform::net::Address>(const std::string& host, uint16_t port)>
      resolve = platform::net::resolve_first;
  // Where the one news failure line goes (standard error).
  std::function<void(std::string_view line)> log_line;
};

// The build's addresses (a test build reads the endpoint overrides).
ServiceConfig service_config();

} // namespace brenvo
