#include "core/app/settings.h"
#include "base/file_reason.h"
#include "base/files.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/text.h"

#include "core/app/folders.h"
#include "base/records.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using record::field;

constexpr std::array<record::Field<Settings>, 5> kFields{{
    field<&Settings::autoLogin, record::boolean>("autoLogin"),
    field<&Settings::minimizeOnPlay, record::boolean>("minimizeOnPlay"),
    field<&Settings::lastServerId, record::optional_text>("lastServerId"),
    field<&Settings::gtaPath, record::optional_text>("gtaPath"),
    field<&Settings::ragePath, record::optional_text>("ragePath"),
}};

// Written as JSON, a byte takes at most six (a control character's \u00XX).
static_assert(3 * 6 * kSettingsTextBound + 256 <= kSettingsFileBound);

// Refuses a record with a text over the bound, naming the first such member.
Status within_bounds(const Settings& s) {
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"lastServerId", &s.lastServerId}, {"gtaPath", &s.gtaPath}, {"ragePath", &s.ragePath}};
  for (const auto& [name, text] : texts)
    if (*text && (*text)->size() > kSettingsTextBound)
      return err(std::string("Настройки не сохранены: ") + name + " длиннее " +
                 std::to_string(kSettingsTextBound) + " байт");
  return {};
}

// Serialises every read-merge-write, so two writers never undo each other.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// The record as a plain object, the base that a patch is merged onto.
json settings_object(const Settings& s) { return json(ordered_json(s)); }

Status save_unlocked(const Settings& s) {
  if (Status bounded = within_bounds(s); !bounded)
    return bounded;
  if (int e = platform::create_folders(platform::host_path(app_data_dir())))
    return err(file_reason(e));
  if (int e = replace_file(platform::host_path(settings_path()), settings_file_text(s)))
    return err(file_reason(e));
  return {};
}

} // namespace

void to_json(ordered_json& j, const Settings& s) { record::encode(kFields, s, j); }

std::string settings_path() { return platform::path_join(app_data_dir(), "settings.json"); }

Result<Settings> decode_settings(const json& value, const StrictJson* dups,
                                 const std::string& pointer) {
  Settings s;
  if (Status st = record::decode(value, record::Where{dups, pointer}, "Settings", kFields, s); !st)
    return err(st.error());
  return s;
}

namespace {

// Reads the file member by member: a member that cannot be read keeps its
// default and is noted, a text past the bound is cut to it at a character
// boundary, a member the record does not know is dropped. `unreadable`
// gets the reason when the file is there but could not be read at all.
Settings load_salvaged(record::Salvage& salvage, std::optional<std::string>& unreadable) {
  std::string text;
  if (int e = read_whole_file(platform::host_path(settings_path()), text, kStoredFileReadBound)) {
    // No file (or no folder for it) is no record; anything else is a file
    // that is there and must not be written over unread.
    if (e != ENOENT && e != ENOTDIR)
      unreadable = stored_file_reason(e);
    return {};
  }
  Settings s;
  Status decoded;
  if (auto parsed = parse_strict_json(text))
    decoded = record::decode(parsed->value, record::Where{&*parsed, "", &salvage}, "Settings",
                             kFields, s);
  else
    decoded = record::decode(record::members_alone(text, kFields),
                             record::Where{nullptr, "", &salvage}, "Settings", kFields, s);
  if (!decoded) { // no object and no array: no record of ours, so not ours to write over
    unreadable = "в нём нет записи настроек";
    return {};
  }
  for (auto* t : {&s.lastServerId, &s.gtaPath, &s.ragePath})
    if (*t && utf8_clip(**t, kSettingsTextBound))
      salvage.clipped.push_back(t == &s.gtaPath        ? "/gtaPath"
                                : t == &s.ragePath     ? "/ragePath"
                                                       : "/lastServerId");
  return s;
}

std::optional<std::string> g_clip_notice; // under settings_mutex

// A member as the settings screen names it, from its JSON pointer.
std::string member_label(const std::string& pointer) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"autoLogin", "«Входить автоматически»"},
      {"minimizeOnPlay", "«Сворачивать при запуске игры»"},
      {"lastServerId", "последний сервер"},
      {"gtaPath", "папка GTA V"},
      {"ragePath", "папка RAGE Multiplayer"},
  };
  const std::string name = pointer.substr(1, pointer.find('/', 1) - 1);
  for (const auto& [key, label] : kLabels)
    if (name == key)
      return label;
  return name;
}

// A store may not drop what it was not asked to change: members of the
// file that could not be read, or a file that could not be read at all,
// refuse it until the player sets them or mends the file.
Status keeps_the_file(const record::Salvage& salvage, const std::optional<std::string>& unreadable,
                      const json* patch) {
  if (unreadable)
    return err("Настройки не сохранены: файл настроек не прочитан (" + *unreadable + ")");
  std::string names;
  for (const std::string& pointer : salvage.lost) {
    const std::string name = pointer.substr(1, pointer.find('/', 1) - 1);
    if (patch && patch->is_object() && patch->contains(name))
      continue;
    const std::string label = member_label(pointer);
    if (names.find(label) == std::string::npos)
      names += (names.empty() ? "" : ", ") + label;
  }
  if (!names.empty())
    return err("Настройки не сохранены: в файле настроек не прочитано " + names +
               "; исправьте или удалите " + settings_path());
  return {};
}

void note_clipped(const record::Salvage& salvage) {
  if (salvage.clipped.empty())
    return;
  std::string names;
  for (const std::string& pointer : salvage.clipped)
    names += (names.empty() ? "" : ", ") + member_label(pointer);
  g_clip_notice = "Настройки лаунчера из прежней версии длиннее " +
                  std::to_string(kSettingsTextBound) + " байт и сокращены: " + names;
}

} // namespace

Settings settings_load() {
  record::Salvage salvage;
  std::optional<std::string> unreadable;
  return load_salvaged(salvage, unreadable);
}

// A stored path may hold bytes that are not UTF-8 (a Linux folder name);
// they are written as U+FFFD rather than failing the whole save.
std::string settings_file_text(const Settings& s) {
  return ordered_json(s).dump(2, ' ', false, json::error_handler_t::replace);
}

std::string settings_compact(const Settings& s) {
  return ordered_json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

Status settings_save(const Settings& s) {
  std::lock_guard lock(settings_mutex());
  return save_unlocked(s);
}

Result<Settings> settings_set(const json& patch) {
  std::lock_guard lock(settings_mutex());
  record::Salvage salvage;
  std::optional<std::string> unreadable;
  Settings loaded = load_salvaged(salvage, unreadable);
  if (Status kept = keeps_the_file(salvage, unreadable, &patch); !kept)
    return err(kept.error());
  json merged = settings_object(loaded);
  if (patch.is_object())
    for (auto it = patch.begin(); it != patch.end(); ++it)
      merged[it.key()] = it.value();
  // The merged object has no repeated members, so no duplicate table.
  auto decoded = decode_settings(merged, nullptr);
  if (decoded)
    if (Status bounded = within_bounds(*decoded); !bounded)
      return err(bounded.error());
  Settings result = decoded ? *decoded : loaded;
  if (Status st = save_unlocked(result); !st)
    return err("Не удалось сохранить настройки: " + st.error());
  note_clipped(salvage);
  return result;
}

std::optional<std::string> take_settings_notice() {
  std::lock_guard lock(settings_mutex());
  return std::exchange(g_clip_notice, std::nullopt);
}

Status settings_update(const std::function<void(Settings&)>& modify) {
  std::lock_guard lock(settings_mutex());
  record::Salvage salvage;
  std::optional<std::string> unreadable;
  Settings s = load_salvaged(salvage, unreadable);
  if (Status kept = keeps_the_file(salvage, unreadable, nullptr); !kept)
    return kept;
  modify(s);
  if (Status st = save_unlocked(s); !st)
    return err("Не удалось сохранить настройки: " + st.error());
  note_clipped(salvage);
  return {};
}

} // namespace brenvo
