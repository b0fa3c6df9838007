// The handbook preferences: one record in "dirudoz.json" in the data folder,
// read whole by every consumer; stored only by the set-prefs command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "brenvo/prefs_limits.h"
#include "base/result.h"

namespace brenvo {

class CommandRegistry;

inline constexpr const char* kBadgeTemplate =
    "На груди висит Жетон ФСБ РФ || X || «XXX» || «X» || №-00XX |.";
inline constexpr const char* kPresentationTemplate =
    "Добрый день, являюсь Должность/Отдел, Звание, Фамилия";

struct SearchPrefs {
  std::string koap;
  std::string uk;
  std::string info;

  bool operator==(const SearchPrefs&) const = default;
};

struct FrequentPrefs {
  std::vector<std::string> koap;
  std::vector<std::string> uk;

  bool operator==(const FrequentPrefs&) const = default;
};

struct HotkeyBind {
  std::string key; // "Ctrl+F5"; empty or blank means no key
  bool enabled = true;

  bool operator==(const HotkeyBind&) const = default;
};

// Default-constructed, it holds the default bindings.
struct Hotkeys {
  HotkeyBind settings{"F3", true};
  HotkeyBind info{"F4", true};
  HotkeyBind koap{"F5", true};
  HotkeyBind uk{"F6", true};
  HotkeyBind badge{"F8", true};
  HotkeyBind presentation{"", true};
  HotkeyBind screenshot{"F9", true};

  bool operator==(const Hotkeys&) const = default;
};

struct ScreenshotPrefs {
  std::string basePath; // blank: the default folder
  uint32_t monitor = 0; // 0 the primary, n the n-th enumerated monitor
  std::vector<std::string> categories;

  bool operator==(const ScreenshotPrefs&) const = default;
};

// Default-constructed, it is the default record.
struct Prefs {
  bool saveSearch = true;
  bool frequentEnabled = true;
  SearchPrefs search;
  FrequentPrefs frequent;
  std::string badge = kBadgeTemplate;
  std::string presentation = kPresentationTemplate;
  bool badgeAutoSend = false;
  bool presentationAutoSend = false;
  uint8_t activationMode = 1;
  bool autoMemoryClean = true;
  Hotkeys keys;
  ScreenshotPrefs screenshot;
  std::string lastTab = "koap";
  std::string lastRule;
  bool saveAiChat = true;
  std::string navSide = "left";

  bool operator==(const Prefs&) const = default;
};

// Members in declared order.
void to_json(nlohmann::ordered_json& j, const SearchPrefs& p);
void to_json(nlohmann::ordered_json& j, const FrequentPrefs& p);
void to_json(nlohmann::ordered_json& j, const HotkeyBind& b);
void to_json(nlohmann::ordered_json& j, const Hotkeys& k);
void to_json(nlohmann::ordered_json& j, const ScreenshotPrefs& p);
void to_json(nlohmann::ordered_json& j, const Prefs& p);

Prefs prefs_default();
Hotkeys default_hotkeys();

// Pictures, else the profile folder, else "." joined with "Screenshots".
// Creates nothing.
std::string default_shots_dir();

// The data folder joined with "dirudoz.json".
std::string prefs_path();

// What one record may hold: each text, each list, each text in a list (UTF-8
// bytes), the same bounds the page holds its fields and its copy to. A record
// within them always encodes to less than kPrefsFileBound bytes. The bounds
// refuse what is stored; a file that an older version wrote past them loads
// with its members cut to them.
inline constexpr size_t kPrefsTextBound = build::kPrefsTextBytes;
inline constexpr size_t kPrefsListBound = build::kPrefsListItems;
inline constexpr size_t kPrefsItemBound = build::kPrefsItemBytes;

inline constexpr size_t kPrefsFileBound = 2u << 20;
// Sixteen texts and three lists, each byte escaped at worst as six, with the
// keys, quotes and commas well within the last 64 KiB.
static_assert(16 * 6 * kPrefsTextBound + 3 * kPrefsListBound * (6 * kPrefsItemBound + 4) <
                  kPrefsFileBound - (64u << 10),
              "the bounds let a record outgrow the file bound");

// Decodes a Prefs (object or array form at every level; no member may be
// null; unknown keys skipped). `dups` and `pointer` as for decode_settings.
// The message names the record that failed ("struct HotkeyBind", ...).
Result<Prefs> decode_prefs(const nlohmann::json& value, const StrictJson* dups,
                           const std::string& pointer = "");

// The stored record, member by member: a member that cannot be read takes
// its default, one past its bound is cut to it (told with the next store); a
// file that cannot be read at all gives the defaults. A file not read whole
// is kept aside as dirudoz.json.damaged-N by the next dirudoz_set_prefs,
// which then stores as always and tells the page once where the original
// now is (a store killed before telling: the page's next store tells). A blank screenshot base path
// is then replaced by default_shots_dir(). Never writes. The file is read again only when its
// status changed since the last read.
Prefs prefs_load();

// The file's form: two-space indentation, UTF-8 unescaped, no final line feed.
std::string prefs_file_text(const Prefs& p);
// The reply's form: compact JSON.
std::string prefs_compact(const Prefs& p);

// Creates the data folder with its parents and replaces the file (a link's
// target) atomically; the error is the failed step's reason in Russian (file_reason).
Status prefs_store(const Prefs& p);

// dirudoz_prefs, dirudoz_set_prefs.
void register_prefs_commands(CommandRegistry& registry);

namespace testing {
// How often prefs_load has read the file.
uint64_t prefs_file_reads();
// A file changed less than this before a read is read again next time
// (timestamps may be coarse); the default is two seconds.
void set_prefs_racy_window(int64_t ns);
} // namespace testing

} // namespace brenvo
