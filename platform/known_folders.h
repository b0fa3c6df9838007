// Known folders, mapped to the XDG base directories.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class KnownFolder {
  RoamingAppData, // $XDG_CONFIG_HOME, else ~/.config
  LocalAppData,   // $XDG_CACHE_HOME, else ~/.cache
  Pictures,       // XDG pictures dir (user-dirs.dirs), else ~/Pictures
  Profile,        // $HOME
};

// None when the folder cannot be determined (no HOME and no XDG variable).
std::optional<std::string> known_folder(KnownFolder which);

// Tests replace the lookup instead of touching the environment (setenv races
// with running threads). An empty function restores the real lookup.
void set_known_folder_override(std::function<std::optional<std::string>(KnownFolder)> fn);

// The folder that user-dirs.dirs text assigns to key (e.g. "XDG_PICTURES_DIR"),
// with "$HOME" replaced by home; none when the key has no valid assignment.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          const std::string& home);

} // namespace platform
