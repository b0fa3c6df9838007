#include "core/app/settings.h"
#include "base/files.h"

#include <mutex>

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
    return err(platform::sys_error_text(e));
  return write_file_atomic(platform::host_path(settings_path()), settings_file_text(s));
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

Settings settings_load() {
  auto text = read_file_text(platform::host_path(settings_path()), kSettingsFileBound);
  if (!text)
    return {};
  auto parsed = parse_strict_json(*text);
  if (!parsed)
    return {};
  auto decoded = decode_settings(parsed->value, &*parsed);
  if (!decoded || !within_bounds(*decoded))
    return {};
  return *decoded;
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
  Settings loaded = settings_load();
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
  return result;
}

Status settings_update(const std::function<void(Settings&)>& modify) {
  std::lock_guard lock(settings_mutex());
  Settings s = settings_load();
  modify(s);
  return save_unlocked(s);
}

} // namespace brenvo
