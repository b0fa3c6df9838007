// The game launch: the "launch:progress" event, the client helpers the launch,
// the automatic connection and the start-up monitor share, the automatic
// connection, the monitor and the launch sequence itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/jobs.h"
#include "base/result.h"
#include "platform/windows.h"
#include "shell/shell.h"

namespace brenvo {

// ---- "launch:progress" -----------------------------------------------------

struct LaunchProgress {
  std::string stage;
  double pct = 0;
  std::optional<bool> indeterminate;
  std::optional<std::string> note;
  std::optional<std::string> error;
  std::optional<bool> started;
  std::optional<uint64_t> doneBytes;
  std::optional<uint64_t> totalBytes;
  std::optional<double> speed;
};

// Members in declared order, unset ones left out, floats that are not finite as null.
void to_json(nlohmann::ordered_json& j, const LaunchProgress& p);
std::string launch_progress_text(const LaunchProgress& p);

// To every window; a failed emission is ignored by every caller.
void emit_launch_progress(shell::App& app, const LaunchProgress& p);
// indeterminate is written only when true.
void emit_launch_stage(shell::App& app, const std::string& stage, double pct, bool indeterminate);
// stage = error = text, pct 0.
void emit_launch_failure(shell::App& app, const std::string& text);
// "Игра запущена", 100, started.
void emit_launch_success(shell::App& app);

// ---- Client helpers ----------------------------------------------------------

inline constexpr std::array<std::string_view, 2> GAME_PROCESS_NAMES = {"GTA5.exe",
                                                                       "GTA5_Enhanced.exe"};
inline constexpr std::array<std::string_view, 4> CLIENT_PROCESS_NAMES = {
    "ragemp_v.exe", "ragemp_ui.exe", "updater.exe", "ragemp_update.exe"};
inline constexpr std::array<std::string_view, 2> CLIENT_UPDATER_NAMES = {"updater.exe",
                                                                         "ragemp_update.exe"};

// Same byte length and equal after folding A-Z to a-z; nothing else.
bool process_name_matches(std::string_view name, std::string_view member);

// Appends text and LF to LocalAppData/brenvo-launcher/connect.log; every
// failure is swallowed.
void connect_log(const std::string& text);
// Where connect_log writes; none without the known folder.
std::optional<std::string> connect_log_path();

// Any running process matches one of names; false when the list cannot be taken.
bool any_process_running(std::span<const std::string_view> names);

// The executable's host path lies inside the folder (a path text), compared
// by components after resolving both.
bool exe_inside_folder(const std::string& exe, const std::string& folder);
// Pids of processes with a name of CLIENT_PROCESS_NAMES running from the
// client folder: the only ones the launch ends or whose windows it touches.
std::vector<int> client_process_ids(const std::string& rage);

// The first top-level "CefBrowserWindow" (visible or not) owned by a client
// process of that folder.
std::optional<platform::WindowId> find_client_window(const std::string& rage);
// Adds the three hiding styles, alpha 0, bottom of the z-order; logs the styles.
void set_window_alpha(platform::WindowId w);
// Removes the hiding styles from the client window and shows it, when found.
void restore_client_window(const std::string& rage);
// "0x" and lower-case hexadecimal digits.
std::string window_handle_text(platform::WindowId w);

// rage\client_resources when it is a directory.
std::optional<std::string> client_resources_probe(const std::string& rage);
// Bytes of every file below folder, links not followed; 0 when it cannot be listed.
uint64_t folder_bytes(const std::string& folder);

// The "bytes" member of the game server's answer when it is a non-negative
// whole number; 0 otherwise.
uint64_t parse_client_total(std::string_view body);
// http://host:PORT/launcher/assets built from parts; none for a host that is
// not a plain name or address. PORT is 63222 (a test build may override it).
std::optional<std::string> client_total_url(const std::string& host);
// GET with a 6 s limit; 0 on any failure.
uint64_t fetch_client_total(const std::string& host);

// Ends the client processes running from the folder; the count that ended.
int end_hung_clients(const std::string& rage);

// ---- Automatic connection ----------------------------------------------------

struct ClickPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ClickPoint&) const = default;
};

struct ConnectGeometry {
  float scale = 1;
  ClickPoint first, host, port, connect;
};

// The click positions for a client area of w x h.
ConnectGeometry connect_geometry(int w, int h);
// (y << 16) | (x & 0xFFFF) as a signed 32-bit value.
int32_t click_lparam(int x, int y);
// The scale with two decimals.
std::string scale_text(float scale);

struct ClientWindow {
  platform::WindowId id = 0;
  int width = 0;
  int height = 0;
};

size_t count_client_ui_processes();
// The largest visible client-owned "CefBrowserWindow" above 600 x 400 (the
// first on equal areas).
std::optional<ClientWindow> find_largest_client_window_proc(const std::string& rage);
// The first "Chrome_RenderWidgetHostHWND" below w, visible or not.
std::optional<platform::WindowId> find_input_child_proc(platform::WindowId w);

bool post_message(platform::WindowId w, uint32_t message, uint64_t wparam, int64_t lparam);
void post_click(platform::WindowId w, int x, int y);
void post_backspaces(platform::WindowId w, int n);
// One WM_CHAR per code point (above U+FFFF too); invalid UTF-8 gives U+FFFD.
void post_text(platform::WindowId w, const std::string& text);

// Waits for the client window, hides it, types host and port into its form
// and presses Connect. The error is the text the launch fails with.
Status autoconnect_run(shell::App& app, const std::string& host, uint16_t port,
                       const std::string& rage);

// ---- Start-up monitor --------------------------------------------------------

struct PreStartSnapshot {
  std::string folder;
  uint64_t bytes = 0;
};

struct ClientFilesSnapshot {
  std::string folder;
  std::chrono::steady_clock::time_point measured_at;
  uint64_t bytes = 0;
  double speed = 0;
  uint64_t baseline = 0;
  uint64_t total = 0;
};

struct DownloadFigures {
  uint64_t done = 0;
  uint64_t expected = 0;
  double speed = 0;
  bool has_total = false;
};

// None without the folder; takes the previous byte count when it is the same folder.
std::optional<ClientFilesSnapshot>
client_files_snapshot(const std::string& rage, uint64_t total,
                      const std::optional<PreStartSnapshot>& pre);
DownloadFigures download_figures(const ClientFilesSnapshot& s);
// The smoothed speed after a measurement of new_bytes, h seconds after old_bytes.
double next_speed(double previous, uint64_t old_bytes, uint64_t new_bytes, double h);
LaunchProgress download_progress(const DownloadFigures& f);
void emit_download_progress(shell::App& app, const DownloadFigures& f);

// Until a GTA V process runs (true), 300 s pass or the token is set (false).
bool watch_game_start(shell::App& app, const std::string& rage, uint64_t total,
                      const std::optional<PreStartSnapshot>& pre, const CancelToken& token);

// ---- The launch ----------------------------------------------------------------

void play_launch_task(shell::App& app, const std::string& host, uint16_t port,
                      const CancelToken& token);
// Installs play_launch_task as the job of play_launch.
void register_play_job();

} // namespace brenvo
