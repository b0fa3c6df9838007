#include "core/assistant/chat_history.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/file_reason.h"
#include "base/files.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/assistant/ai_seams.h"
#include "core/handbook/window.h"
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

namespace {

// The stored lines, every whole one, and what could not be read of them.
struct ChatStored {
  std::vector<ChatLine> lines;
  record::Damage damage;
};

// A line of the history by its place in the file, as the tab counts them.
std::string line_label(const std::string& pointer) {
  auto index = leading_u64(std::string_view(pointer).substr(1));
  return index ? "сообщение " + std::to_string(*index + 1) : std::string();
}

ChatStored read_chat() {
  ChatStored out;
  std::string text;
  if (int e = read_whole_file(platform::host_path(chat_path()), text, kStoredFileReadBound)) {
    if (e != ENOENT && e != ENOTDIR)
      out.damage.whole = stored_file_reason(e);
    return out;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return out; // an empty file is an empty history
  SalvagedJson parsed = parse_salvaging(text);
  out.damage = record::damage_of(parsed, text);
  if (!parsed.value.is_array()) {
    out.damage.whole = "в нём нет истории чата";
    return out;
  }
  for (size_t i = 0; i < parsed.value.size(); ++i) {
    const record::Where at{&parsed, "/" + std::to_string(i)};
    ChatLine line;
    if (chat_line_decode(parsed.value[i], at, line))
      out.lines.push_back(std::move(line));
    else if (std::find(out.damage.members.begin(), out.damage.members.end(), at.pointer) ==
             out.damage.members.end())
      out.damage.members.push_back(at.pointer);
  }
  return out;
}

} // namespace

std::vector<ChatLine> chat_load() { return read_chat().lines; }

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
  // Whole or not at all: a torn file would lose the history. A file not
  // read whole is kept aside first, and the player told where.
  const ChatStored held = read_chat();
  (void)store_file(platform::host_path(chat_path()), chat_file_text(kept), held.damage.any(),
                   nullptr, [&held](const std::string& where) {
                     return record::kept_aside_text("Файл истории чата", held.damage, line_label,
                                                    where);
                   });
  return kept;
}

namespace {

// Where a damaged history was kept is told from what the store wrote down
// beside it, also when the store that kept it was killed before telling.
void tell_kept(shell::App& app) {
  const std::string path = platform::host_path(chat_path());
  const std::vector<std::string> untold = untold_notices(path);
  for (const std::string& text : untold)
    emit_error_toast(app, text);
  if (!untold.empty())
    notices_told(path);
}

Result<std::string> chat_load_command(CommandContext& c) {
  tell_kept(c.app);
  return to_answer(lines_json(chat_load()));
}

Result<std::string> chat_save_command(CommandContext& c) {
  const StrictJson dups = c.args.duplicates_under("lines");
  auto lines = c.args.value<std::vector<ChatLine>>("lines", [&](const nlohmann::json& v) {
    return record::list_argument<ChatLine, chat_line_decode>(v, record::Where{&dups, ""});
  });
  if (!lines)
    return err(lines.error());
  auto answer = to_answer(lines_json(chat_save(*lines)));
  tell_kept(c.app);
  return answer;
}

} // namespace

void register_chat_commands(CommandRegistry& r) {
  r.add("dirudoz_ai_chat_load", RunMode::Main, chat_load_command);
  r.add("dirudoz_ai_chat_save", RunMode::Main, chat_save_command);
}

} // namespace brenvo
