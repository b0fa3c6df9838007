// What the answers, the chat history and the forum index take from the
// assistant's model side: its folder, the model server's address and probe,
// and the progress note.
#pragma once

#include <string>

#include "platform/http.h"
#include "shell/shell.h"

namespace brenvo {

// The data folder, then "dirudoz", then "ai". Creates nothing.
std::string ai_dir();

// "http://127.0.0.1:" + the model server's port.
std::string ai_server_base();

// A request as the assistant's model side sends it: its User-Agent, a 25 s
// connection time-out, up to 20 redirects.
platform::http::Request ai_request(platform::http::Request request);

// True when GET /health answers 2xx within 2 s.
bool ai_server_healthy();

// The percent as it travels: the shortest decimal that reads back as the same
// float (46.2, 92.0), null when not finite.
nlohmann::ordered_json ai_pct_json(float pct);

// "dirudoz:ai" with {note, pct} to every window; never fails the sender.
void emit_ai_note(shell::App& app, const std::string& note, float pct);

} // namespace brenvo
