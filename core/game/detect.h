// Finding GTA V and the RAGE Multiplayer client: the stored folders first,
// then the traces Steam, Rockstar, Epic and the client's setup leave behind.
// Nothing is cached and nothing is written; every caller gets a fresh search.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvo {

class CommandRegistry;

struct GameInfo {
  std::optional<std::string> gta;       // the GTA V folder as a path text
  std::optional<std::string> rage;      // the client folder as a path text
  std::optional<std::string> gtaSource; // "manual", "steam", "rockstar", "epic"; null with gta
  bool rageInstalled = false;           // rage is not null

  bool operator==(const GameInfo&) const = default;
};

// Members in declared order, absent texts as null.
void to_json(nlohmann::ordered_json& j, const GameInfo& g);

// The folder joined with "GTA5.exe", "PlayGTAV.exe" or "GTA5_Enhanced.exe"
// names a regular file (links followed). Windows-form texts are mapped to
// host paths. Never fails.
bool is_gta_folder(const std::string& folder);
// The same with "ragemp_v.exe", then "updater.exe".
bool is_rage_folder(const std::string& folder);

// The library folders of a libraryfolders.vdf text: each trimmed line that
// starts with "path" in quotes gives the text after its third '"' (up to the
// fourth), with doubled backslashes made single. Nothing else is read.
std::vector<std::string> steam_library_paths(std::string_view vdf_text);

// Settings, then the GTA V search and the client search. Never fails: a place
// that cannot be read is skipped.
GameInfo game_locate();

// game_detect and files_verify; game_pick_folder (pick.cpp).
void register_detect_commands(CommandRegistry& registry);
void register_pick_commands(CommandRegistry& registry);

} // namespace brenvo
