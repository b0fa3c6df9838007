// Monitor screenshots: the capture into a pending shot, the category picker
// window "dirudoz-shot" that files it, and the gallery of the filed shots.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;
struct Prefs;

inline constexpr const char* kShotLabel = "dirudoz-shot";

struct ShotState {
  bool pending = false;
  std::vector<std::string> categories;

  bool operator==(const ShotState&) const = default;
};

struct MonitorEntry {
  uint32_t index = 0;
  bool primary = false;
  int32_t width = 0;
  int32_t height = 0;
  std::string label;

  bool operator==(const MonitorEntry&) const = default;
};

// Members in declared order.
void to_json(nlohmann::ordered_json& j, const ShotState& s);
void to_json(nlohmann::ordered_json& j, const MonitorEntry& m);

// The screen and the clock of the shots; tests install doubles, none
// restores the monitors of $DISPLAY and the local time. The foreground window
// and the clipboard are the chat's devices (chat_devices).
struct ShotHooks {
  std::shared_ptr<platform::Screen> screen;
  std::function<std::tm()> local_now;
};
void set_shot_hooks(std::optional<ShotHooks> hooks);

// ---- Capture and the picker ---------------------------------------------------

// Numbered from 1 in the system's order, with their labels.
std::vector<MonitorEntry> monitor_entries(const std::vector<platform::MonitorRect>& monitors);
// 0: the first primary, else the first; n: the n-th; none when there is no such monitor.
std::optional<platform::MonitorRect> choose_monitor(const std::vector<platform::MonitorRect>& list,
                                                    uint32_t wanted);
// 64 a row of at most three categories, plus 124; at least one row.
int shot_picker_height(size_t categories);
shell::WindowConfig shot_window_config(const std::vector<std::string>& categories);

// Screen's B, G, R, X pixels as an RGBA PNG file, replacing the file.
Status write_png(const std::string& host_path, int width, int height, std::string_view bgrx);
// A folder of the shots that could not be made: a file in its place is told
// in Russian, anything else by the system's text.
std::string shot_folder_error(int e);

// Removes the temporary capture files that earlier runs left in the base
// folder (a launcher killed while a shot was pending): only files of this
// user whose writer is a run recorded in the data folder as one that wrote
// capture files, and that is known to have ended. A file of another user,
// of a writer it cannot check, or one the player named alike stays.
void remove_stale_shot_files(const std::string& base_path);

// Records this run as a writer of capture files, once, before its first.
void note_shot_writer();

// The hotkey route's task: hide, capture, remember the foreground, pick.
void shot_hotkey_flow(shell::App& app);
void hide_shot_window(shell::App& app);
void emit_shot(shell::App& app, const ShotState& state);

// ---- Gallery ------------------------------------------------------------------

struct ShotEntry {
  std::string id; // the path below the base folder, "\" between its parts
  std::string name;
  std::string folder;
  std::string at;
  uint64_t stamp = 0;

  bool operator==(const ShotEntry&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ShotEntry& e);

// basePath trimmed, else the default folder.
std::string shots_base_dir(const std::string& base_path);
// The shots in dir (host paths), and in its first-level folders when
// category is empty.
void scan_shots(const std::string& dir, const std::string& base, const std::string& category,
                std::vector<ShotEntry>& out);
// Newest first; equal stamps by the larger id.
void sort_shots(std::vector<ShotEntry>& list);
// What a file command works on: a regular file opened below the base folder.
struct ShotFile {
  std::string base; // host path of the base folder
  std::string rel;  // below it, "/" between the parts
  platform::File file;
  uint64_t size = 0; // when it was opened
};
// The file an id names, opened below the base folder without following a
// link on the way: "неверный путь" for an id that could leave it or a link,
// "файл не найден" for no regular file.
Result<ShotFile> resolve_shot_path(const std::string& base_path, const std::string& id);

// What the file commands read and decode at most: no screen is this large.
inline constexpr uint64_t kMaxShotBytes = uint64_t(64) << 20;
inline constexpr uint32_t kMaxShotSide = 8192;

struct ThumbSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t step = 1;
  bool operator==(const ThumbSize&) const = default;
};
// Whole steps of width / 360 when that is 2 or more, else the size itself.
ThumbSize thumbnail_size(uint32_t width, uint32_t height);
// An 8-bit RGB or RGBA PNG sampled down to thumbnail_size, as an RGBA PNG,
// its rows decoded one at a time and only as far as the last one it takes.
Result<std::string> make_thumbnail(ShotFile& shot);
// The thumbnail command's answer: the thumbnail of the file id names as a
// PNG data URL, in JSON (a string).
Result<std::string> shot_thumbnail_answer(const std::string& base_path, const std::string& id);

// dirudoz_screenshot_capture, _save, _cancel, _monitors.
void register_shot_commands(CommandRegistry& registry);
// dirudoz_screenshot_list, _thumb, _preview, _copy, _delete, _open_file,
// _open_folder, _default_path, _pick_folder.
void register_gallery_commands(CommandRegistry& registry);

namespace testing {
// Empties the pending shot and clears the flags, without touching files.
void reset_shot_state();
// Hotkey flows whose capture has not ended yet.
int shot_flows_running();
} // namespace testing

} // namespace brenvo
