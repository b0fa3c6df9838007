// Window, cache, account, link and version commands, and the close rule they
// share with the window-event handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

// By label: "dirudoz-shot" ends the picker, "dirudoz" hides the handbook,
// anything else is hidden. No window is ever destroyed.
void close_window_by_label(shell::App& app, shell::Window& window);

// Bytes below folder, links never followed; 0 when it cannot be listed.
uint64_t dir_size(const std::string& folder);

using RemoveFn = std::function<bool(const std::filesystem::path&)>;
bool remove_one(const std::filesystem::path& p);
// Empties cache (never the folder itself) and answers what is left. Removes
// nothing when the cache is the data folder or holds it.
uint64_t cache_clear_in(const std::string& cache, const std::string& data, const RemoveFn& remove);

bool url_allowed(std::string_view url);

// Window, cache, account, link and version commands.
void register_app_commands(CommandRegistry& registry);

} // namespace brenvo
