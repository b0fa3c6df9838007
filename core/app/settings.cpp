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

// What a store must not lose: the loaded record with what could not be read.
struct Stored {
  Settings record;
  record::Salvage salvage;
  record::Damage damage;
};

std::vector<std::string> g_notices; // under settings_mutex, told by the next command

std::string member_label(const std::string& pointer);

// A file not read whole is moved aside first, and the player told where.
Status save_unlocked(const Settings& s, const Stored* over) {
  if (Status bounded = within_bounds(s); !bounded)
    return bounded;
  if (int e = platform::create_folders(platform::host_path(app_data_dir())))
    return err(file_reason(e));
  const bool aside = over && over->damage.any();
  const std::string path = platform::host_path(settings_path());
  auto notice = [over](const std::string& kept) {
    return record::kept_aside_text("Файл настроек", over->damage, member_label, kept);
  };
  if (int e = store_file(path, settings_file_text(s), aside, nullptr, notice))
    return err(store_reason(e, path));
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
// boundary, a member the record does not know is dropped. A file that is
// there and could not be read at all gives the defaults, damaged whole.
Stored load_stored() {
  Stored out;
  std::string text;
  if (int e = read_whole_file(platform::host_path(settings_path()), text, kStoredFileReadBound)) {
    // No file (or no folder for it) is no record.
    if (e != ENOENT && e != ENOTDIR)
      out.damage.whole = stored_file_reason(e);
    return out;
  }
  out.damage = record::decode_stored(text, "Settings", kFields, out.record, out.salvage);
  Settings& s = out.record;
  for (auto* t : {&s.lastServerId, &s.gtaPath, &s.ragePath})
    if (*t && utf8_clip(**t, kSettingsTextBound))
      out.salvage.clipped.push_back(t == &s.gtaPath      ? "/gtaPath"
                                    : t == &s.ragePath   ? "/ragePath"
                                                         : "/lastServerId");
  return out;
}

// A member as the settings screen names it, from its JSON pointer; in the
// array form by its place. "" for a member the record does not know.
std::string member_label(const std::string& pointer) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"autoLogin", "«Входить автоматически»"},
      {"minimizeOnPlay", "«Сворачивать при запуске игры»"},
      {"lastServerId", "последний сервер"},
      {"gtaPath", "папка GTA V"},
      {"ragePath", "папка RAGE Multiplayer"},
  };
  std::string name = pointer.substr(1, pointer.find('/', 1) - 1);
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    name = static_cast<size_t>(name[0] - '0') < kFields.size() ? kFields[name[0] - '0'].name : "";
  for (const auto& [key, label] : kLabels)
    if (name == key)
      return label;
  return "";
}

void note_clipped(const record::Salvage& salvage) {
  if (salvage.clipped.empty())
    return;
  std::string names;
  for (const std::string& pointer : salvage.clipped)
    names += (names.empty() ? "" : ", ") + member_label(pointer);
  g_notices.push_back("Настройки лаунчера из прежней версии длиннее " +
                      std::to_string(kSettingsTextBound) + " байт и сокращены: " + names);
}

} // namespace

Settings settings_load() { return load_stored().record; }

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
  const Stored loaded = load_stored();
  return save_unlocked(s, &loaded);
}

Result<Settings> settings_set(const json& patch) {
  std::lock_guard lock(settings_mutex());
  const Stored loaded = load_stored();
  json merged = settings_object(loaded.record);
  if (patch.is_object())
    for (auto it = patch.begin(); it != patch.end(); ++it)
      merged[it.key()] = it.value();
  // The merged object has no repeated members, so no duplicate table.
  auto decoded = decode_settings(merged, nullptr);
  if (decoded)
    if (Status bounded = within_bounds(*decoded); !bounded)
      return err(bounded.error());
  Settings result = decoded ? *decoded : loaded.record;
  if (Status st = save_unlocked(result, &loaded); !st)
    return err("Не удалось сохранить настройки: " + st.error());
  note_clipped(loaded.salvage);
  return result;
}

std::optional<std::string> take_settings_notice() {
  std::lock_guard lock(settings_mutex());
  const std::string path = platform::host_path(settings_path());
  // Where a file was kept is written down beside it until told, so a store
  // killed before telling is told by the next start.
  std::vector<std::string> all = untold_notices(path);
  all.insert(all.end(), g_notices.begin(), g_notices.end());
  g_notices.clear();
  if (all.empty())
    return std::nullopt;
  notices_told(path);
  std::string text;
  for (const std::string& n : all)
    text += (text.empty() ? "" : "\n") + n;
  return text;
}

Status settings_update(const std::function<void(Settings&)>& modify) {
  std::lock_guard lock(settings_mutex());
  const Stored loaded = load_stored();
  Settings s = loaded.record;
  modify(s);
  if (Status st = save_unlocked(s, &loaded); !st)
    return err("Не удалось сохранить настройки: " + st.error());
  note_clipped(loaded.salvage);
  return {};
}

} // namespace brenvo
