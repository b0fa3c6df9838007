// What the answers, the chat history and the forum index take from the
// assistant's model side: the model server's address, its request rules and
// its probe, all from the one configuration.
#pragma once

#include <string>

#include "core/assistant/ai_download.h"
#include "core/assistant/ai_note.h"
#include "platform/http.h"

namespace brenvo {

// "http://127.0.0.1:" + the model server's port.
std::string ai_server_base();

// A request as the assistant's model side sends it: its User-Agent, its
// connection time-out and redirect rules.
platform::http::Request ai_request(platform::http::Request request);

// The configured health probe of the model server.
bool ai_server_healthy();

} // namespace brenvo
