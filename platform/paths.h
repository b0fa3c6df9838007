// Windows path texts in the core, host paths at the file-system boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder that stands for the drives: $BRENVO_SYSTEM_ROOT, else
// $XDG_DATA_HOME/brenvo/system, else ~/.local/share/brenvo/system.
std::string system_root();

// Tests point the system root at a temporary folder without touching the
// environment (setenv races with running threads). None restores the lookup.
void set_system_root_override(std::optional<std::string> root);

// "X:\a\b" or "X:/a/b" -> <system root>/drive_x/a/b (letter case-insensitive,
// '\' -> '/'); any other text passes unchanged.
std::string host_path(std::string_view text);

// Joins with '\' when the base is a Windows-form text, else with '/'. No
// separator is added when the base already ends in one; an empty base gives name.
std::string path_join(std::string_view base, std::string_view name);

} // namespace platform
