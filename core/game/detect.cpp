// Game and client detection. Every step only skips its own place on any
// failure; the search never writes, not even to drop a stale stored folder.
#include "core/game/detect.h"
#include "base/files.h"

#include "core/app/dispatch.h"
#include "base/json_strict.h"
#include "core/app/settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/lower_case.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace brenvo {

namespace {

using platform::path_join;
using platform::RegRoot;

constexpr const char* kGtaExes[] = {"GTA5.exe", "PlayGTAV.exe", "GTA5_Enhanced.exe"};
constexpr const char* kRageExes[] = {"ragemp_v.exe", "updater.exe"};
constexpr const char* kRockstarKeys[] = {
    "SOFTWARE\\WOW6432Node\\Rockstar Games\\Grand Theft Auto V",
    "SOFTWARE\\WOW6432Node\\Rockstar Games\\GTAV",
    "SOFTWARE\\WOW6432Node\\Rockstar Games\\GTAV Enhanced",
    "SOFTWARE\\Rockstar Games\\Grand Theft Auto V",
    "SOFTWARE\\Rockstar Games\\GTAV Enhanced",
};
constexpr const char* kEpicManifests = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests";
// The order is the search order: a client registered for the current user wins over one registered
// for the machine.
constexpr std::pair<RegRoot, const char*> kUninstallKeys[] = {
    {RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {RegRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};
constexpr const char* kRageDefaults[] = {"C:\\RAGEMP", "D:\\RAGEMP"};

template <size_t N>
bool holds_regular_file(const std::string& folder, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (platform::is_file(platform::host_path(path_join(folder, name))))
      return true;
  }
  return false;
}

bool contains(const std::string& hay, const char* needle) {
  return hay.find(needle) != std::string::npos;
}

// Text that is not valid UTF-8 counts as unreadable, so callers have one failure to handle and
// hand valid text to their parsers.
std::optional<std::string> read_utf8_file(const std::string& path_text) {
  auto text = read_file_text(platform::host_path(path_text));
  if (!text || !valid_utf8(*text))
    return std::nullopt;
  return std::move(*text);
}

// ---- GTA V ---------------------------------------------------------------

std::optional<std::string> from_steam() {
  std::optional<std::string> steam_path;
  if (auto key = platform::reg_open_key(RegRoot::CurrentUser, "Software\\Valve\\Steam",
                                        platform::kRegRead))
    steam_path = platform::reg_read_text(*key.value, "SteamPath");
  if (!steam_path)
    return std::nullopt;
  std::string root = *steam_path;
  // Brings the root to backslash form before path_join extends it: "c:/steam" becomes "c:\steam".
  for (char& c : root)
    if (c == '/')
      c = '\\';
  // The Steam root goes first and needs no list file, so a game in it is found even when
  // libraryfolders.vdf is missing. The file may name the root again; that costs one repeated
  // check.
  std::vector<std::string> libraries{root};
  std::string steamapps = path_join(root, "steamapps");
  if (auto vdf = read_utf8_file(path_join(steamapps, "libraryfolders.vdf"))) {
    for (auto& lib : steam_library_paths(*vdf))
      libraries.push_back(std::move(lib));
  }
  for (const auto& lib : libraries) {
    std::string game =
        path_join(path_join(path_join(lib, "steamapps"), "common"), "Grand Theft Auto V");
    if (is_gta_folder(game))
      return game;
  }
  return std::nullopt;
}

std::optional<std::string> from_rockstar() {
  for (const char* path : kRockstarKeys) {
    auto key = platform::reg_open_key(RegRoot::LocalMachine, path,
                                      platform::kRegRead | platform::kRegWow64_32Key);
    if (!key)
      continue;
    // A value that is missing or names a folder without the game does not end the search: a stale
    // InstallFolder still leaves InstallFolderEnhanced and the later keys to try.
    for (const char* value : {"InstallFolder", "InstallFolderEnhanced"}) {
      auto folder = platform::reg_read_text(*key.value, value);
      if (folder && is_gta_folder(*folder))
        return folder;
    }
  }
  return std::nullopt;
}

// The extension as a path's extension is: after the last '.', none for a
// name that only starts with one.
bool has_item_extension(const std::string& name) {
  // "a.item" has its dot at 1 and matches; ".item" has it at 0 and does not; "a.item.bak" is
  // judged by "bak". The comparison is case-sensitive, so "a.ITEM" is skipped.
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "item") == 0;
}

std::optional<std::string> from_epic() {
  auto entries = platform::list_folder(platform::host_path(kEpicManifests), platform::Links::keep);
  if (!entries)
    return std::nullopt;
  for (const auto& e : *entries) {
    const std::string& name = e.name;
    if (!has_item_extension(name))
      continue;
    auto text = read_utf8_file(path_join(kEpicManifests, name));
    // The JSON parser would step over a byte order mark by itself, so this test is what keeps out
    // a manifest that starts with one.
    if (!text || text->starts_with("\xEF\xBB\xBF"))
      continue;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      continue;
    // A missing or non-string title becomes empty text, which fails the match below instead of
    // making get throw.
    auto dn = doc.find("DisplayName");
    std::string display = dn != doc.end() && dn->is_string() ? dn->get<std::string>() : "";
    if (!contains(platform::lower_case(display), "grand theft auto"))
      continue;
    auto loc = doc.find("InstallLocation");
    if (loc != doc.end() && loc->is_string() && is_gta_folder(loc->get<std::string>()))
      return loc->get<std::string>();
  }
  return std::nullopt;
}

// ---- The client ----------------------------------------------------------

std::optional<std::string> from_uninstall_key(RegRoot root, const std::string& path) {
  auto key = platform::reg_open_key(root, path, platform::kRegRead);
  if (!key)
    return std::nullopt;
  for (uint32_t index = 0;; ++index) {
    auto entry = platform::reg_enum_key(*key.value, index, 2048);
    if (entry.code == platform::kRegErrNoMoreItems)
      break;
    // A key that went away, or a hive that became unreadable, fails at every
    // index: end the key instead of spinning on it.
    if (entry.code == platform::kRegErrNotFound || entry.code == platform::kRegErrBadHive ||
        entry.code == platform::kRegErrIoFailed)
      break;
    // Any other error costs just this index; the next one is still tried.
    if (entry.code != 0)
      continue;
    auto name = platform::utf16_to_utf8_strict(entry.name);
    if (!name)
      continue;
    auto sub = platform::reg_open_subkey(*key.value, *name, platform::kRegRead);
    if (!sub)
      continue;
    std::string display = platform::reg_read_text(*sub.value, "DisplayName").value_or("");
    // This is a broad match, since "Storage Tool" contains "rage" too; the folder check below
    // decides.
    if (!contains(platform::lower_case(display), "rage"))
      continue;
    auto folder = platform::reg_read_text(*sub.value, "InstallLocation");
    if (folder && is_rage_folder(*folder))
      return folder;
  }
  return std::nullopt;
}

} // namespace

void to_json(nlohmann::ordered_json& j, const GameInfo& g) {
  auto text = [](const std::optional<std::string>& t) {
    return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json::object();
  j["gta"] = text(g.gta);
  j["rage"] = text(g.rage);
  j["gtaSource"] = text(g.gtaSource);
  j["rageInstalled"] = g.rageInstalled;
}

bool is_gta_folder(const std::string& folder) { return holds_regular_file(folder, kGtaExes); }
bool is_rage_folder(const std::string& folder) { return holds_regular_file(folder, kRageExes); }

std::vector<std::string> steam_library_paths(std::string_view vdf_text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Text that ends in a newline gives one last empty line, which is skipped; start then passes the
  // size and the loop ends.
  while (start <= vdf_text.size()) {
    size_t end = vdf_text.find('\n', start);
    if (end == std::string_view::npos)
      end = vdf_text.size();
    std::string_view line = trim_ws(vdf_text.substr(start, end - start));
    // Moved on before the checks, because a continue below would otherwise read the same line
    // forever.
    start = end + 1;
    if (!line.starts_with("\"path\""))
      continue;
    // The fourth piece between double quotes: after the third, up to the fourth or the end.
    size_t q1 = line.find('"');
    // The line starts with a quote, so q1 is 0 and q2 closes the key at 5. A line without a value
    // has no third quote and is skipped.
    size_t q2 = line.find('"', q1 + 1);
    size_t q3 = line.find('"', q2 + 1);
    if (q3 == std::string_view::npos)
      continue;
    // For "path" "D:\\Games" with one space between, q3 is 7 and q4 is 17, so the piece is the 9
    // characters D:\\Games, which the loop below turns into D:\Games.
    size_t q4 = line.find('"', q3 + 1);
    std::string_view piece =
        line.substr(q3 + 1, q4 == std::string_view::npos ? std::string_view::npos : q4 - q3 - 1);
    std::string path;
    // A pair of backslashes is consumed at once, so three in a row give two, and a lone one is
    // kept as it is.
    for (size_t i = 0; i < piece.size(); ++i) {
      path += piece[i];
      if (piece[i] == '\\' && i + 1 < piece.size() && piece[i + 1] == '\\')
        ++i;
    }
    out.push_back(std::move(path));
    if (end == vdf_text.size())
      break;
  }
  return out;
}

GameInfo game_locate() {
  Settings s = settings_load();
  GameInfo g;
  // A stored folder counts while it still holds the game; otherwise the searches run in turn, each
  // one starting when those before it found nothing. gtaSource is set in the same branch as gta,
  // so both are null or neither is.
  if (s.gtaPath && is_gta_folder(*s.gtaPath)) {
    g.gta = s.gtaPath;
    g.gtaSource = "manual";
  } else if (auto steam = from_steam()) {
    g.gta = std::move(steam);
    g.gtaSource = "steam";
  } else if (auto rockstar = from_rockstar()) {
    g.gta = std::move(rockstar);
    g.gtaSource = "rockstar";
  } else if (auto epic = from_epic()) {
    g.gta = std::move(epic);
    g.gtaSource = "epic";
  }

  if (s.ragePath && is_rage_folder(*s.ragePath)) {
    g.rage = s.ragePath;
  } else {
    for (const auto& [root, path] : kUninstallKeys) {
      // The assignment is also the test: a miss leaves g.rage empty for the next key, a hit ends
      // the loop.
      if ((g.rage = from_uninstall_key(root, path)))
        break;
    }
    for (const char* folder : kRageDefaults) {
      // Tested inside the loop, so a folder found earlier skips both defaults, and C:\RAGEMP wins
      // over D:\RAGEMP.
      if (g.rage)
        break;
      if (is_rage_folder(folder))
        g.rage = folder;
    }
  }
  g.rageInstalled = g.rage.has_value();
  return g;
}

namespace {

Result<std::string> game_detect(CommandContext&) {
  nlohmann::ordered_json j = game_locate();
  return to_answer(j);
}

Result<std::string> files_verify(CommandContext&) {
  GameInfo g = game_locate();
  nlohmann::ordered_json j;
  // Both folders must be found: GTA V without the client gives false. A folder counts when one of
  // its listed executables is there; file contents are not read.
  j["ok"] = g.gta.has_value() && g.rageInstalled;
  return to_answer(j);
}

} // namespace

void register_detect_commands(CommandRegistry& r) {
  r.add("game_detect", RunMode::Main, game_detect);
  r.add("files_verify", RunMode::Main, files_verify);
}

} // namespace brenvo
