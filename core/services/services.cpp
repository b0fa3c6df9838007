/*
 * Gathers the endpoint addresses and names into one configuration, leaving time-outs and ping
 * settings at their declared defaults.
 */
#include "core/services/services.h"

#include <cstdio>

#include "core/app/endpoints.h"

namespace brenvo {

ServiceConfig service_config() {
  ServiceConfig c;
  c.payment_root = endpoint_api_root();
  c.telegram_web = endpoint_telegram_web();
  c.telegram_channel = endpoint_telegram_channel();
  c.discord_web = endpoint_discord_web();
  c.discord_invite = endpoint_discord_invite();
  c.vk_web = endpoint_vk_web();
  c.vk_name = endpoint_vk_name();
  // Adds no newline, so the caller's line must carry its own.
  c.log_line = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  return c;
}

} // namespace brenvo
