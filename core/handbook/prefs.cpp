#include "core/handbook/prefs.h"
#include "base/files.h"

#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/handbook/handbook.h"
#include "core/handbook/window.h"
#include "base/file_reason.h"
#include "base/records.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <algorithm>
#include <utility>

namespace brenvo {

using nlohmann::json;
using nlohmann::ordered_json;
using record::Field;
using record::Where;

namespace {

using record::field;

// The record's members stay small: a chat line, a search, a folder path. The
// bounds keep one store, and every later read, cheap. A file that an older
// version wrote may hold more: read from a file, a member past its bound is
// cut to it and the rest of the record kept.
Status short_text(const json& v, const Where& at, std::string& out) {
  if (Status s = record::text(v, at, out); !s)
    return s;
  if (out.size() <= kPrefsTextBound)
    return {};
  if (at.salvage) {
    utf8_clip(out, kPrefsTextBound);
    at.salvage->clipped.push_back(at.pointer);
    return {};
  }
  return record::over_bound(out.size(),
                            "a string of at most " + std::to_string(kPrefsTextBound) + " bytes",
                            at);
}

// keep_latest: a list past its bound keeps its last entries (the frequent
// codes, oldest first), else its first (the categories).
Status bounded_texts(const json& v, const Where& at, std::vector<std::string>& out,
                     bool keep_latest) {
  if (v.is_array() && v.size() > kPrefsListBound && !at.salvage)
    return record::over_bound(
        v.size(), "a sequence of at most " + std::to_string(kPrefsListBound) + " elements", at);
  std::vector<std::string> items;
  if (Status s = record::texts(v, at, items); !s)
    return s;
  if (items.size() > kPrefsListBound) {
    if (keep_latest)
      items.erase(items.begin(), items.end() - kPrefsListBound);
    else
      items.resize(kPrefsListBound);
    at.salvage->clipped.push_back(at.pointer);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].size() <= kPrefsItemBound)
      continue;
    if (!at.salvage)
      return record::over_bound(
          items[i].size(), "a string of at most " + std::to_string(kPrefsItemBound) + " bytes",
          at.element(i));
    utf8_clip(items[i], kPrefsItemBound);
    at.salvage->clipped.push_back(at.element(i).pointer);
  }
  out = std::move(items);
  return {};
}

Status short_texts(const json& v, const Where& at, std::vector<std::string>& out) {
  return bounded_texts(v, at, out, false);
}
Status recent_texts(const json& v, const Where& at, std::vector<std::string>& out) {
  return bounded_texts(v, at, out, true);
}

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
    field<&SearchPrefs::koap, short_text>("koap"),
    field<&SearchPrefs::uk, short_text>("uk"),
    field<&SearchPrefs::info, short_text>("info"),
}};

constexpr std::array<Field<FrequentPrefs>, 2> kFrequentFields{{
    field<&FrequentPrefs::koap, recent_texts>("koap"),
    field<&FrequentPrefs::uk, recent_texts>("uk"),
}};

constexpr std::array<Field<HotkeyBind>, 2> kBindFields{{
    field<&HotkeyBind::key, short_text>("key"),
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
    field<&ScreenshotPrefs::basePath, short_text>("basePath"),
    field<&ScreenshotPrefs::monitor, record::u32>("monitor"),
    field<&ScreenshotPrefs::categories, short_texts>("categories"),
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
    field<&Prefs::badge, short_text>("badge"),
    field<&Prefs::presentation, short_text>("presentation"),
    field<&Prefs::badgeAutoSend, record::boolean>("badgeAutoSend"),
    field<&Prefs::presentationAutoSend, record::boolean>("presentationAutoSend"),
    field<&Prefs::activationMode, record::u8>("activationMode"),
    field<&Prefs::autoMemoryClean, record::boolean>("autoMemoryClean"),
    field<&Prefs::keys, hotkeys>("keys"),
    field<&Prefs::screenshot, screenshot_prefs>("screenshot"),
    field<&Prefs::lastTab, short_text>("lastTab"),
    field<&Prefs::lastRule, short_text>("lastRule"),
    field<&Prefs::saveAiChat, record::boolean>("saveAiChat"),
    field<&Prefs::navSide, short_text>("navSide"),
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

namespace {

// What identifies one version of the file. A rename gives a new inode; an
// edit in place within the file system's timestamp tick is caught by the
// racy check below.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileStamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// Timestamps may be as coarse as whole seconds: a file changed this close to
// its reading could change again without a new stamp.
std::atomic<int64_t> g_racy_ns{2'000'000'000};
std::atomic<uint64_t> g_reads{0};

// A read's record, and what it could not read: a store then keeps the file
// aside before it replaces it.
struct Loaded {
  Prefs record;
  record::Damage damage;
};

struct LoadCache {
  std::mutex mu;
  std::string path;
  std::optional<FileStamp> stamp; // none: the file was missing or unreadable
  bool racy = true;
  Loaded loaded;
};

LoadCache& load_cache() {
  static auto* c = new LoadCache;
  return *c;
}

// A place in the array form by its member names: "/11/0" is
// "/screenshot/basePath".
std::string named_place(const std::string& pointer) {
  auto token = [&](size_t from) {
    const size_t end = std::min(pointer.find('/', from + 1), pointer.size());
    return std::make_pair(pointer.substr(from + 1, end - from - 1), end);
  };
  auto index = [](const std::string& t) -> std::optional<size_t> {
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoul(t);
  };
  if (pointer.empty())
    return pointer;
  auto [first, end] = token(0);
  if (auto i = index(first))
    first = *i < kPrefsFields.size() ? kPrefsFields[*i].name : "";
  std::string out = "/" + first;
  if (end < pointer.size()) {
    auto [second, end2] = token(end);
    if (auto i = index(second); i && first == "screenshot")
      second = *i < kScreenshotFields.size() ? kScreenshotFields[*i].name : "";
    out += "/" + second + pointer.substr(end2);
  }
  return out;
}

// Member names the player knows them by, for the notes of what was cut or
// could not be read; "" for a member the record does not know.
std::string member_label(const std::string& at) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"/saveSearch", "«Сохранять поиск»"},
      {"/frequentEnabled", "«Частые статьи»"},
      {"/search", "сохранённый поиск"},
      {"/frequent", "частые статьи"},
      {"/badge", "жетон"},
      {"/presentation", "представление"},
      {"/badgeAutoSend", "«Жетон сразу в чат»"},
      {"/presentationAutoSend", "«Представление сразу в чат»"},
      {"/activationMode", "режим активации окон"},
      {"/autoMemoryClean", "«Автоочистка каждые 5 минут»"},
      {"/keys/settings", "клавиша «Настройки»"},
      {"/keys/info", "клавиша «Полезная информация»"},
      {"/keys/koap", "клавиша «КоАП РФ»"},
      {"/keys/uk", "клавиша «УК РФ»"},
      {"/keys/badge", "клавиша «Жетон»"},
      {"/keys/presentation", "клавиша «Представление»"},
      {"/keys/screenshot", "клавиша «Скриншот»"},
      {"/keys", "клавиши"},
      {"/screenshot/basePath", "папка скриншотов"},
      {"/screenshot/monitor", "монитор скриншотов"},
      {"/screenshot/categories", "категории скриншотов"},
      {"/lastTab", "последняя вкладка"},
      {"/lastRule", "последний документ правил"},
      {"/saveAiChat", "«Сохранять историю»"},
      {"/navSide", "сторона меню"},
  };
  const std::string pointer = named_place(at);
  for (const auto& [prefix, label] : kLabels) {
    const std::string_view p(prefix);
    if (pointer.compare(0, p.size(), p) == 0 &&
        (pointer.size() == p.size() || pointer[p.size()] == '/'))
      return label;
  }
  return "";
}

std::mutex g_notice_mu;
std::optional<std::string> g_clip_notice; // told with the next store

void note_clipped(const record::Salvage& salvage) {
  std::vector<std::string> labels;
  for (const std::string& pointer : salvage.clipped) {
    std::string label = member_label(pointer);
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      labels.push_back(std::move(label));
  }
  if (labels.empty())
    return;
  std::string text = "Настройки справочника из прежней версии длиннее допустимого, сокращено: ";
  for (size_t i = 0; i < labels.size(); ++i)
    text += (i ? ", " : "") + labels[i];
  std::lock_guard<std::mutex> lock(g_notice_mu);
  g_clip_notice = std::move(text);
}

// The record of the file. Loading never fails: what cannot be read takes
// its default member by member, a member past its bound is cut to it, so a
// file of any version keeps everything it holds that the record knows. A
// file that is there and cannot be read whole gives the defaults, with why.
Loaded read_prefs(const std::string& path, std::optional<FileStamp>& stamp) {
  stamp.reset();
  g_reads.fetch_add(1);
  Loaded out;
  std::string text;
  std::optional<struct stat> st;
  const int failed = read_whole_file(path, text, kStoredFileReadBound, &st);
  if (st)
    stamp = stamp_of(*st);
  if (failed) {
    // No file (or no folder for it) is no record.
    if (failed != ENOENT && failed != ENOTDIR)
      out.damage.whole = stored_file_reason(failed);
    return out;
  }
  record::Salvage salvage;
  out.damage = record::decode_stored(text, "Prefs", kPrefsFields, out.record, salvage);
  note_clipped(salvage);
  return out;
}

// The stored record as prefs_load answers it, with what a store must keep.
Loaded load_state() {
  const std::string path = platform::host_path(prefs_path());
  struct stat st;
  std::optional<FileStamp> now_stamp;
  if (::stat(path.c_str(), &st) == 0)
    now_stamp = stamp_of(st);
  LoadCache& c = load_cache();
  Loaded l;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.path == path && !c.racy && c.stamp == now_stamp && now_stamp) {
      l = c.loaded;
    } else {
      timespec read_at{};
      clock_gettime(CLOCK_REALTIME, &read_at);
      std::optional<FileStamp> stamp;
      l = read_prefs(path, stamp);
      c.path = path;
      c.stamp = stamp;
      c.racy = !stamp || ns_of(read_at) - std::max(stamp->mtime_ns, stamp->ctime_ns) <
                                    g_racy_ns.load();
      c.loaded = l;
    }
  }
  // Host folder names are bytes; the preferences hold text.
  if (trim_ws(l.record.screenshot.basePath).empty())
    l.record.screenshot.basePath = utf8_lossy(default_shots_dir());
  return l;
}

} // namespace

Prefs prefs_load() { return load_state().record; }

std::string prefs_file_text(const Prefs& p) { return dump(p, 2); }

std::string prefs_compact(const Prefs& p) { return dump(p, -1); }

namespace {

// prefs_store over what the load found: a file not read whole is kept
// aside first, and where is written down to be told.
Status store_over(const Prefs& p, const Loaded* over) {
  if (int e = platform::create_folders(platform::host_path(app_data_dir())))
    return err(file_reason(e));
  const std::string path = platform::host_path(prefs_path());
  auto notice = [over](const std::string& kept) {
    return record::kept_aside_text("Файл настроек справочника", over->damage, member_label, kept);
  };
  if (int e = store_file(path, prefs_file_text(p), over && over->damage.any(), nullptr, notice))
    return err(store_reason(e, path));
  return {};
}

} // namespace

Status prefs_store(const Prefs& p) { return store_over(p, nullptr); }

namespace {

Result<std::string> dirudoz_prefs(CommandContext&) { return prefs_compact(prefs_load()); }

// Stored as sent, nothing normalised. What the record governs applies even
// when the file cannot be written; the page is told of that failure.
// A refused record, or one that would write over what the file holds and
// could not be read, registers the stored record's hotkeys again: a capture
// pause never outlives the store that follows it.
Result<std::string> dirudoz_set_prefs(CommandContext& c) {
  // The reference window's page stores as soon as it runs: from then on it
  // hears the core, and is told now what it could not hear before.
  if (c.window_label == kDirudozLabel) {
    note_dirudoz_page_runs();
    tell_lost_hotkeys(c.app);
  }
  const StrictJson dups = c.args.duplicates_under("prefs");
  auto decoded =
      c.args.value<Prefs>("prefs", [&](const json& v) { return decode_prefs(v, &dups); });
  if (!decoded) {
    apply_hotkeys(prefs_load());
    return err(decoded.error());
  }
  const Prefs& p = *decoded;
  const Loaded held = load_state();
  remember_dirudoz_tab(p.lastTab);
  Status stored = store_over(p, &held);
  apply_hotkeys(p);
  if (p.autoMemoryClean)
    memory_mark_clean();
  // Where a file was kept is told from what the store wrote down beside it,
  // so one a killed store never told is told by the page's first store.
  const std::string path = platform::host_path(prefs_path());
  const std::vector<std::string> untold = untold_notices(path);
  for (const std::string& text : untold)
    emit_error_toast(c.app, text);
  if (!untold.empty())
    notices_told(path);
  if (!stored)
    return err("Не удалось сохранить настройки справочника: " + stored.error());
  // What a load had to cut is now stored so: told once, with this store.
  std::optional<std::string> notice;
  {
    std::lock_guard<std::mutex> lock(g_notice_mu);
    notice = std::exchange(g_clip_notice, std::nullopt);
  }
  if (notice)
    emit_toast(c.app, *notice);
  return prefs_compact(p);
}

} // namespace

namespace testing {
uint64_t prefs_file_reads() { return g_reads.load(); }
void set_prefs_racy_window(int64_t ns) { g_racy_ns.store(ns); }
} // namespace testing

void register_prefs_commands(CommandRegistry& r) {
  r.add("dirudoz_prefs", RunMode::Main, dirudoz_prefs);
  r.add("dirudoz_set_prefs", Command{RunMode::Main, dirudoz_set_prefs});
}

} // namespace brenvo
