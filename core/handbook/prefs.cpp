#include "core/handbook/prefs.h"
#include "base/files.h"

#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/handbook/handbook.h"
#include "core/handbook/window.h"
#include "base/records.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::json;
using nlohmann::ordered_json;
using record::Field;
using record::Where;

namespace {

using record::field;

// Nested records decode into a fresh value: a member missing inside them
// takes that record's own default (a binding without `key` has no key), not
// the enclosing record's default for the whole member.
template <class T, size_t N>
Status nested(const json& v, const Where& at, const char* name, const std::array<Field<T>, N>& f,
              T& out) {
  T fresh{};
  if (Status s = record::decode(v, at, name, f, fresh); !s)
    return s;
  out = std::move(fresh);
  return {};
}

constexpr std::array<Field<SearchPrefs>, 3> kSearchFields{{
    field<&SearchPrefs::koap, record::text>("koap"),
    field<&SearchPrefs::uk, record::text>("uk"),
    field<&SearchPrefs::info, record::text>("info"),
}};

constexpr std::array<Field<FrequentPrefs>, 2> kFrequentFields{{
    field<&FrequentPrefs::koap, record::texts>("koap"),
    field<&FrequentPrefs::uk, record::texts>("uk"),
}};

constexpr std::array<Field<HotkeyBind>, 2> kBindFields{{
    field<&HotkeyBind::key, record::text>("key"),
    field<&HotkeyBind::enabled, record::boolean>("enabled"),
}};

Status hotkey_bind(const json& v, const Where& at, HotkeyBind& out) {
  return nested(v, at, "HotkeyBind", kBindFields, out);
}

constexpr std::array<Field<Hotkeys>, 7> kHotkeyFields{{
    field<&Hotkeys::settings, hotkey_bind>("settings"),
    field<&Hotkeys::info, hotkey_bind>("info"),
    field<&Hotkeys::koap, hotkey_bind>("koap"),
    field<&Hotkeys::uk, hotkey_bind>("uk"),
    field<&Hotkeys::badge, hotkey_bind>("badge"),
    field<&Hotkeys::presentation, hotkey_bind>("presentation"),
    field<&Hotkeys::screenshot, hotkey_bind>("screenshot"),
}};

constexpr std::array<Field<ScreenshotPrefs>, 3> kScreenshotFields{{
    field<&ScreenshotPrefs::basePath, record::text>("basePath"),
    field<&ScreenshotPrefs::monitor, record::u32>("monitor"),
    field<&ScreenshotPrefs::categories, record::texts>("categories"),
}};

Status search_prefs(const json& v, const Where& at, SearchPrefs& out) {
  return nested(v, at, "SearchPrefs", kSearchFields, out);
}
Status frequent_prefs(const json& v, const Where& at, FrequentPrefs& out) {
  return nested(v, at, "FrequentPrefs", kFrequentFields, out);
}
Status hotkeys(const json& v, const Where& at, Hotkeys& out) {
  return nested(v, at, "Hotkeys", kHotkeyFields, out);
}
Status screenshot_prefs(const json& v, const Where& at, ScreenshotPrefs& out) {
  return nested(v, at, "ScreenshotPrefs", kScreenshotFields, out);
}

constexpr std::array<Field<Prefs>, 16> kPrefsFields{{
    field<&Prefs::saveSearch, record::boolean>("saveSearch"),
    field<&Prefs::frequentEnabled, record::boolean>("frequentEnabled"),
    field<&Prefs::search, search_prefs>("search"),
    field<&Prefs::frequent, frequent_prefs>("frequent"),
    field<&Prefs::badge, record::text>("badge"),
    field<&Prefs::presentation, record::text>("presentation"),
    field<&Prefs::badgeAutoSend, record::boolean>("badgeAutoSend"),
    field<&Prefs::presentationAutoSend, record::boolean>("presentationAutoSend"),
    field<&Prefs::activationMode, record::u8>("activationMode"),
    field<&Prefs::autoMemoryClean, record::boolean>("autoMemoryClean"),
    field<&Prefs::keys, hotkeys>("keys"),
    field<&Prefs::screenshot, screenshot_prefs>("screenshot"),
    field<&Prefs::lastTab, record::text>("lastTab"),
    field<&Prefs::lastRule, record::text>("lastRule"),
    field<&Prefs::saveAiChat, record::boolean>("saveAiChat"),
    field<&Prefs::navSide, record::text>("navSide"),
}};

std::string dump(const Prefs& p, int indent) {
  return ordered_json(p).dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace

void to_json(ordered_json& j, const SearchPrefs& p) { record::encode(kSearchFields, p, j); }
void to_json(ordered_json& j, const FrequentPrefs& p) { record::encode(kFrequentFields, p, j); }
void to_json(ordered_json& j, const HotkeyBind& b) { record::encode(kBindFields, b, j); }
void to_json(ordered_json& j, const Hotkeys& k) { record::encode(kHotkeyFields, k, j); }
void to_json(ordered_json& j, const ScreenshotPrefs& p) { record::encode(kScreenshotFields, p, j); }
void to_json(ordered_json& j, const Prefs& p) { record::encode(kPrefsFields, p, j); }

Prefs prefs_default() { return Prefs{}; }

Hotkeys default_hotkeys() { return Hotkeys{}; }

std::string default_shots_dir() {
  auto base = platform::known_folder(platform::KnownFolder::Pictures);
  if (!base)
    base = platform::known_folder(platform::KnownFolder::Profile);
  return platform::path_join(base ? *base : std::string("."), "Screenshots");
}

std::string prefs_path() { return platform::path_join(app_data_dir(), "dirudoz.json"); }

Result<Prefs> decode_prefs(const json& value, const StrictJson* dups, const std::string& pointer) {
  Prefs p;
  if (Status s = record::decode(value, Where{dups, pointer}, "Prefs", kPrefsFields, p); !s)
    return err(s.error());
  return p;
}

Prefs prefs_load() {
  Prefs p = [] {
    auto text = read_file_text(platform::host_path(prefs_path()));
    if (!text)
      return prefs_default();
    auto parsed = parse_strict_json(*text);
    if (!parsed)
      return prefs_default();
    auto decoded = decode_prefs(parsed->value, &*parsed);
    return decoded ? *decoded : prefs_default();
  }();
  // Host folder names are bytes; the preferences hold text.
  if (trim_ws(p.screenshot.basePath).empty())
    p.screenshot.basePath = utf8_lossy(default_shots_dir());
  return p;
}

std::string prefs_file_text(const Prefs& p) { return dump(p, 2); }

std::string prefs_compact(const Prefs& p) { return dump(p, -1); }

Status prefs_store(const Prefs& p) {
  if (int e = platform::create_folders(platform::host_path(app_data_dir())))
    return err(platform::sys_error_text(e));
  return write_file_atomic(platform::host_path(prefs_path()), prefs_file_text(p));
}

namespace {

Result<std::string> dirudoz_prefs(CommandContext&) { return prefs_compact(prefs_load()); }

// Stored as sent, nothing normalised. What the record governs applies even
// when the file cannot be written; the page is told of that failure.
Result<std::string> dirudoz_set_prefs(CommandContext& c) {
  auto decoded =
      c.args.value<Prefs>("prefs", [](const json& v) { return decode_prefs(v, nullptr); });
  if (!decoded)
    return err(decoded.error());
  const Prefs& p = *decoded;
  remember_dirudoz_tab(p.lastTab);
  Status stored = prefs_store(p);
  apply_hotkeys(p);
  if (p.autoMemoryClean)
    memory_mark_clean();
  if (!stored)
    return err("Не удалось сохранить настройки справочника: " + stored.error());
  return prefs_compact(p);
}

} // namespace

void register_prefs_commands(CommandRegistry& r) {
  r.add("dirudoz_prefs", RunMode::Main, dirudoz_prefs);
  r.add("dirudoz_set_prefs", Command{RunMode::Main, dirudoz_set_prefs});
}

} // namespace brenvo
