// The launcher's own settings: one small record in "settings.json" in the
// data folder. Nothing is kept in memory; every use reads the file again.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/result.h"

namespace brenvo {

class CommandRegistry;

struct Settings {
  bool autoLogin = true;
  bool minimizeOnPlay = true;
  std::optional<std::string> lastServerId;
  std::optional<std::string> gtaPath;
  std::optional<std::string> ragePath;

  bool operator==(const Settings&) const = default;
};

// Members in declared order; absent texts as null.
void to_json(nlohmann::ordered_json& j, const Settings& s);

// The data folder joined with "settings.json".
std::string settings_path();

// Every text of the record (a folder path, a server id) holds at most this
// many bytes, and a record within it always writes a file within
// kSettingsFileBound. The bounds refuse what is stored: a file of an older
// version is read whole (kStoredFileReadBound), its texts past the bound cut
// to it at a character boundary, members the record does not know dropped.
inline constexpr size_t kSettingsTextBound = 32u << 10;
inline constexpr size_t kSettingsFileBound = 1u << 20;

// Decodes a Settings from an object (members by exact name, unknown ones
// skipped, missing ones defaulted) or from an array of up to five values by
// position. Booleans must be true or false; texts a string or null. When
// `dups` is given, a repeated known member at `pointer` (the JSON pointer of
// `value` inside the parsed text, "" for the root) is an error.
Result<Settings> decode_settings(const nlohmann::json& value, const StrictJson* dups,
                                 const std::string& pointer = "");

// The stored record, member by member: a member that cannot be read takes
// its default, a text past the bound is cut to it; the defaults when the
// file is missing or cannot be read. Never writes. A file that was not read
// whole is kept aside as settings.json.damaged-N by the first store that
// replaces it, which then goes through as any other, and the player is told
// once where the original now is (by the next start's first settings
// command when the store was killed before telling).
Settings settings_load();

// The file's form: two-space indentation, UTF-8 unescaped, no final line feed.
std::string settings_file_text(const Settings& s);
// The reply's form: compact JSON.
std::string settings_compact(const Settings& s);

// Creates the data folder with its parents, then replaces the file (a link's
// target) atomically. The error is the failed step's reason in Russian
// (file_reason).
Status settings_save(const Settings& s);

// Load, shallow-merge an object patch over the record, decode strictly (on
// failure the loaded record stands), save. Answers the stored record, or
// "Не удалось сохранить настройки: " and the reason when saving failed.
// A patch that would give a text over the bound is refused, nothing stored.
Result<Settings> settings_set(const nlohmann::json& patch);

// What a store had to cut of an older file, or where it kept a file it
// could not read whole, in Russian, once: taken by the command that tells
// the player (settings_get too, for what a killed store left untold).
std::optional<std::string> take_settings_notice();

// Load-modify-save for other modules, under the same lock as settings_set so
// concurrent writers never undo each other's members; a failed save told
// as settings_set tells it. `modify` runs under the
// lock and must not call the settings writers itself.
Status settings_update(const std::function<void(Settings&)>& modify);

// settings_get and settings_set (commands_settings.cpp).
void register_settings_commands(CommandRegistry& registry);

} // namespace brenvo
