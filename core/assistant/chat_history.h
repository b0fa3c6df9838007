// The assistant's conversation, kept as "chat.json" in the assistant's
// folder: only real questions and answers, at most the newest 200.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.h"

namespace brenvo {

class CommandRegistry;

struct ChatLine {
  uint64_t id = 0;
  std::string role;
  std::string text;

  bool operator==(const ChatLine&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ChatLine& line);

// An object with id, role and text (others ignored, none twice) or the array
// [id, role, text].
Status chat_line_decode(const nlohmann::json& v, const record::Where& at, ChatLine& out);

// A question or an answer worth keeping: role "user" or "ai", a text that is
// not blank and not one of the tab's waiting texts.
bool chat_line_keep(const ChatLine& line);

// ai_dir() + "chat.json".
std::string chat_path();

// The stored lines as written, every whole one: a line that cannot be read
// is left out alone; empty for a missing file or one that is no list. A
// file not read whole is kept aside as chat.json.damaged-N by the next
// save, which tells the reference window once where.
std::vector<ChatLine> chat_load();

// Keeps the lines worth keeping, the last 200 of them, writes them whole
// (a link's target; failures ignored) and answers them.
std::vector<ChatLine> chat_save(const std::vector<ChatLine>& lines);

// The file's text: indented by two, no final line break; "[]" when empty.
std::string chat_file_text(const std::vector<ChatLine>& lines);

// dirudoz_ai_chat_load and dirudoz_ai_chat_save.
void register_chat_commands(CommandRegistry& registry);

} // namespace brenvo
