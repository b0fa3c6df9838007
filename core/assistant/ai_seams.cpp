#include "core/assistant/ai_seams.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "platform/paths.h"

namespace brenvo {

namespace http = platform::http;

std::string ai_dir() {
  return platform::path_join(platform::path_join(app_data_dir(), "dirudoz"), "ai");
}

std::string ai_server_base() {
  return "http://127.0.0.1:" + std::to_string(endpoint_ai_server_port());
}

http::Request ai_request(http::Request request) {
  request.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                       "like Gecko) Chrome/122.0.0.0 Safari/537.36";
  request.connect_timeout_seconds = 25;
  request.max_redirects = 20;
  return request;
}

bool ai_server_healthy() {
  http::Client client;
  if (client.init_error())
    return false;
  http::Request request = ai_request(http::get(ai_server_base() + "/health"));
  request.timeout_seconds = 2;
  http::Sink sink;
  int status = 0;
  // The body is not read: the status alone answers.
  sink.on_head = [&](const http::Head& head) {
    status = head.status;
    return false;
  };
  (void)client.send(request, sink);
  return status >= 200 && status <= 299;
}

nlohmann::ordered_json ai_pct_json(float pct) {
  if (!std::isfinite(pct))
    return nullptr;
  // The float's shortest form read back as a double prints as that form.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, pct).ptr;
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

void emit_ai_note(shell::App& app, const std::string& note, float pct) {
  try {
    app.emit("dirudoz:ai", nlohmann::ordered_json{{"note", note}, {"pct", ai_pct_json(pct)}});
  } catch (...) {
    // A note that cannot go out is dropped.
  }
}

} // namespace brenvo
