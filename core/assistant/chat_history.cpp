#include "core/assistant/chat_history.h"

#include <array>

#include "base/files.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/assistant/ai_seams.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenvo {

namespace {

using record::field;

constexpr size_t kKeep = 200;

// What the tab shows while a line waits; never history.
constexpr std::array<std::string_view, 5> kWaiting = {"Думаю", "Думаю…", "Обрабатываю",
                                                      "Переосмысливаю", "Отправляю ответ"};

const std::array<record::Field<ChatLine>, 3> kFields = {
    field<&ChatLine::id, record::u64>("id"),
    field<&ChatLine::role, record::text>("role"),
    field<&ChatLine::text, record::text>("text"),
};

nlohmann::ordered_json lines_json(const std::vector<ChatLine>& lines) {
  auto out = nlohmann::ordered_json::array();
  for (const ChatLine& l : lines)
    out.push_back(l);
  return out;
}

} // namespace

void to_json(nlohmann::ordered_json& j, const ChatLine& line) {
  record::encode(kFields, line, j);
}

Status chat_line_decode(const nlohmann::json& v, const record::Where& at, ChatLine& out) {
  return record::decode_all(v, at, "ChatLine", kFields, out);
}

bool chat_line_keep(const ChatLine& line) {
  if (line.role != "user" && line.role != "ai")
    return false;
  if (trim_ws(line.text).empty())
    return false;
  for (std::string_view w : kWaiting)
    if (line.text == w)
      return false;
  return true;
}

std::string chat_path() { return platform::path_join(ai_dir(), "chat.json"); }

std::vector<ChatLine> chat_load() {
  std::string text;
  if (read_whole_file(platform::host_path(chat_path()), text) != 0)
    return {};
  // The strict reader refuses nesting past its bound itself.
  auto doc = parse_strict_json(text);
  if (!doc)
    return {};
  std::vector<ChatLine> lines;
  if (!record::list(doc->value, record::Where{&*doc, ""}, chat_line_decode, lines))
    return {};
  return lines;
}

std::string chat_file_text(const std::vector<ChatLine>& lines) {
  try {
    return lines_json(lines).dump(2);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::vector<ChatLine> chat_save(const std::vector<ChatLine>& lines) {
  std::vector<ChatLine> kept;
  for (const ChatLine& l : lines)
    if (chat_line_keep(l))
      kept.push_back(l);
  if (kept.size() > kKeep)
    kept.erase(kept.begin(), kept.end() - kKeep);
  (void)platform::create_folders(platform::host_path(ai_dir()));
  // Whole or not at all: a torn file would load as an empty history, and the
  // next save would then overwrite what was there.
  (void)write_file_atomic(platform::host_path(chat_path()), chat_file_text(kept));
  return kept;
}

namespace {

Result<std::string> chat_load_command(CommandContext&) { return to_answer(lines_json(chat_load())); }

Result<std::string> chat_save_command(CommandContext& c) {
  const StrictJson dups = c.args.duplicates_under("lines");
  auto lines = c.args.value<std::vector<ChatLine>>("lines", [&](const nlohmann::json& v) {
    return record::list_argument<ChatLine, chat_line_decode>(v, record::Where{&dups, ""});
  });
  if (!lines)
    return err(lines.error());
  return to_answer(lines_json(chat_save(*lines)));
}

} // namespace

void register_chat_commands(CommandRegistry& r) {
  r.add("dirudoz_ai_chat_load", RunMode::Main, chat_load_command);
  r.add("dirudoz_ai_chat_save", RunMode::Main, chat_save_command);
}

} // namespace brenvo
