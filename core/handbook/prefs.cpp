#include "core/handbook/prefs.h"
#include "base/files.h"

#include <filesystem>
#include <system_error>

#include "core/app/folders.h"
#include "base/records.h"
#include "base/text.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::json;
using nlohmann::ordered_json;
using record::Field;
using record::Where;

namespace {

using record::member;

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
    {"koap", member<&SearchPrefs::koap, record::text>},
    {"uk", member<&SearchPrefs::uk, record::text>},
    {"info", member<&SearchPrefs::info, record::text>},
}};

constexpr std::array<Field<FrequentPrefs>, 2> kFrequentFields{{
    {"koap", member<&FrequentPrefs::koap, record::texts>},
    {"uk", member<&FrequentPrefs::uk, record::texts>},
}};

constexpr std::array<Field<HotkeyBind>, 2> kBindFields{{
    {"key", member<&HotkeyBind::key, record::text>},
    {"enabled", member<&HotkeyBind::enabled, record::boolean>},
}};

Status hotkey_bind(const json& v, const Where& at, HotkeyBind& out) {
  return nested(v, at, "HotkeyBind", kBindFields, out);
}

constexpr std::array<Field<Hotkeys>, 7> kHotkeyFields{{
    {"settings", member<&Hotkeys::settings, hotkey_bind>},
    {"info", member<&Hotkeys::info, hotkey_bind>},
    {"koap", member<&Hotkeys::koap, hotkey_bind>},
    {"uk", member<&Hotkeys::uk, hotkey_bind>},
    {"badge", member<&Hotkeys::badge, hotkey_bind>},
    {"presentation", member<&Hotkeys::presentation, hotkey_bind>},
    {"screenshot", member<&Hotkeys::screenshot, hotkey_bind>},
}};

constexpr std::array<Field<ScreenshotPrefs>, 3> kScreenshotFields{{
    {"basePath", member<&ScreenshotPrefs::basePath, record::text>},
    {"monitor", member<&ScreenshotPrefs::monitor, record::u32>},
    {"categories", member<&ScreenshotPrefs::categories, record::texts>},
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
    {"saveSearch", member<&Prefs::saveSearch, record::boolean>},
    {"frequentEnabled", member<&Prefs::frequentEnabled, record::boolean>},
    {"search", member<&Prefs::search, search_prefs>},
    {"frequent", member<&Prefs::frequent, frequent_prefs>},
    {"badge", member<&Prefs::badge, record::text>},
    {"presentation", member<&Prefs::presentation, record::text>},
    {"badgeAutoSend", member<&Prefs::badgeAutoSend, record::boolean>},
    {"presentationAutoSend", member<&Prefs::presentationAutoSend, record::boolean>},
    {"activationMode", member<&Prefs::activationMode, record::u8>},
    {"autoMemoryClean", member<&Prefs::autoMemoryClean, record::boolean>},
    {"keys", member<&Prefs::keys, hotkeys>},
    {"screenshot", member<&Prefs::screenshot, screenshot_prefs>},
    {"lastTab", member<&Prefs::lastTab, record::text>},
    {"lastRule", member<&Prefs::lastRule, record::text>},
    {"saveAiChat", member<&Prefs::saveAiChat, record::boolean>},
    {"navSide", member<&Prefs::navSide, record::text>},
}};

std::string dump(const Prefs& p, int indent) {
  return ordered_json(p).dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace

void to_json(ordered_json& j, const SearchPrefs& p) {
  j = ordered_json::object();
  j["koap"] = p.koap;
  j["uk"] = p.uk;
  j["info"] = p.info;
}

void to_json(ordered_json& j, const FrequentPrefs& p) {
  j = ordered_json::object();
  j["koap"] = p.koap;
  j["uk"] = p.uk;
}

void to_json(ordered_json& j, const HotkeyBind& b) {
  j = ordered_json::object();
  j["key"] = b.key;
  j["enabled"] = b.enabled;
}

void to_json(ordered_json& j, const Hotkeys& k) {
  j = ordered_json::object();
  j["settings"] = k.settings;
  j["info"] = k.info;
  j["koap"] = k.koap;
  j["uk"] = k.uk;
  j["badge"] = k.badge;
  j["presentation"] = k.presentation;
  j["screenshot"] = k.screenshot;
}

void to_json(ordered_json& j, const ScreenshotPrefs& p) {
  j = ordered_json::object();
  j["basePath"] = p.basePath;
  j["monitor"] = p.monitor;
  j["categories"] = p.categories;
}

void to_json(ordered_json& j, const Prefs& p) {
  j = ordered_json::object();
  j["saveSearch"] = p.saveSearch;
  j["frequentEnabled"] = p.frequentEnabled;
  j["search"] = p.search;
  j["frequent"] = p.frequent;
  j["badge"] = p.badge;
  j["presentation"] = p.presentation;
  j["badgeAutoSend"] = p.badgeAutoSend;
  j["presentationAutoSend"] = p.presentationAutoSend;
  j["activationMode"] = p.activationMode;
  j["autoMemoryClean"] = p.autoMemoryClean;
  j["keys"] = p.keys;
  j["screenshot"] = p.screenshot;
  j["lastTab"] = p.lastTab;
  j["lastRule"] = p.lastRule;
  j["saveAiChat"] = p.saveAiChat;
  j["navSide"] = p.navSide;
}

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
  std::error_code ec;
  std::filesystem::create_directories(platform::host_path(app_data_dir()), ec);
  if (ec)
    return err(platform::sys_error_text(ec.value()));
  return write_file_atomic(platform::host_path(prefs_path()), prefs_file_text(p));
}

} // namespace brenvo
