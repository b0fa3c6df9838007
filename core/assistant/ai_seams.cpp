/*
 * Fills the address, request rules and health probe of the model server from the current
 * configuration, read anew on each call.
 */
#include "core/assistant/ai_seams.h"

#include "core/assistant/ai_config.h"
#include "core/assistant/ai_server.h"

namespace brenvo {

namespace http = platform::http;

std::string ai_server_base() { return "http://127.0.0.1:" + std::to_string(ai_config().port); }

// Only these four fields are replaced; the rest stays as the caller set it.
http::Request ai_request(http::Request request) {
  const http::Request rules = ai_http_get(request.url, ai_config());
  request.user_agent = rules.user_agent;
  request.connect_timeout_seconds = rules.connect_timeout_seconds;
  request.max_redirects = rules.max_redirects;
  request.redirect_allowed = rules.redirect_allowed;
  return request;
}

bool ai_server_healthy() { return ai_server_healthy(ai_config()); }

} // namespace brenvo
