// Question answering: a question with the passages the page found goes to
// the local model server as one chat-completions request.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

// The fixed instructions of every request: 29 lines, no final line feed.
const std::string& ai_system_prompt();

// Whether the trimmed question, lower-cased, is a greeting word alone or one
// followed by a blank or "!".
bool question_is_greeting(std::string_view q);

// The question and its passages as the user message.
std::string ask_user_message(std::string_view q, std::string_view context);

// The request body: members in byte order, the sampling settings single
// precision values widened to double.
std::string ai_chat_body(const std::string& system, const std::string& user, int max_tokens);

// POST /v1/chat/completions; the trimmed answer of at least 8 bytes.
Result<std::string> ai_chat_request(const std::string& system, const std::string& user,
                                    int max_tokens);

// The whole command: a fixed answer for a blank question or blank passages,
// the probe, the notes, the request.
Result<std::string> ai_ask(shell::App& app, const std::string& question,
                           const std::string& context);

// dirudoz_ai_ask.
void register_ask_commands(CommandRegistry& registry);

} // namespace brenvo
