// The update check and download against the maker's launcher service: the
// manifest, the "newer" flag, and the download with its hand-over to the
// update mode of a second copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

// What the update commands take from the process, so tests run them against
// a stand-in executable and record the start of the second copy.
struct UpdateHost {
  std::function<Result<std::string>()> current_exe;
  std::function<Status(const std::string& exe, const std::vector<std::string>& args)> spawn;
};
UpdateHost real_update_host();

// The manifest request's whole bound: 15 s (a test build may shorten it with
// the override "updateCheckTimeoutSeconds").
inline constexpr unsigned kUpdateCheckTimeoutSeconds = 15;
unsigned update_check_timeout_seconds();

// GET base + "/api/launcher" within that bound; {"available":false} on any
// failure, the time-out and a status outside 2xx included.
nlohmann::json launcher_manifest_fetch();

// The manifest with "current" and "newer" set when it is an object, else
// unchanged. Versions are never compared: a different checksum is newer.
nlohmann::json update_info(nlohmann::json manifest, const UpdateHost& host);
nlohmann::json app_update_check_with(const UpdateHost& host);

// "update:progress" {done, pct, stage} to every window.
void emit_update_progress(shell::App& app, const std::string& stage, uint32_t pct, bool done);

// Download progress: received * 90 / length capped at 90 when the length is
// known and above 0, else 10.
uint32_t update_download_pct(uint64_t received, std::optional<uint64_t> length);

// Starts the running executable in update mode for the downloaded file.
Status start_updater(const UpdateHost& host, const std::string& target,
                     const std::string& downloaded);

// The whole download and hand-over; on success the application is asked to exit.
Status app_update_install_with(shell::App& app, const UpdateHost& host);

// app_update_check and app_update_install.
void register_update_commands(CommandRegistry& registry);

} // namespace brenvo
