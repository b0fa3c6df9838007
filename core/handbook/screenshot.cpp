// Monitor capture and the category picker: the pending shot, its window and
// the commands that file or drop it.
#include "core/handbook/screenshot.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/file_reason.h"
#include "base/png.h"
#include "base/running.h"
#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/app/runtime.h"
#include "core/handbook/chat.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::ordered_json;

namespace {

constexpr std::chrono::milliseconds kHiddenSettle{90};
constexpr const char* kNoShot = "Снимок не найден";
constexpr const char* kBadName = "Недопустимые символы в названии";
constexpr const char* kSaveFailed = "Не удалось сохранить: ";
constexpr const char* kMakeFolder = "Не удалось создать папку: ";
// A file name holds at most 255 bytes on the file systems a shot goes to.
constexpr size_t kNameBytes = 255;

// PendingShot holds the temporary file's host path. A capture of the hotkey
// route counts as pending from the press that starts it, so a press during its
// settle time cancels it as it would cancel the picker; each such capture has
// a number of its own, and only the one still current may fill the slot.
std::mutex g_pending_mu;
std::optional<std::string> g_pending;
std::optional<uint64_t> g_capturing;
uint64_t g_captures = 0;
// The capture whose file is in g_pending, when one of the hotkey route put it.
std::optional<uint64_t> g_pending_capture;
std::atomic<bool> g_picker_open{false};
std::atomic<bool> g_dirudoz_was_visible{false};
// Hotkey flows between their start and their capture's end, and the newest
// one's capture: a flow that starts while another still runs finds the
// window hidden by that one, and a cancelled flow leaves the windows to a
// newer one.
std::atomic<int> g_flows{0};
std::atomic<uint64_t> g_newest_flow{0};
std::mutex g_prev_mu;
std::optional<platform::WindowId> g_prev_foreground;

std::mutex g_hooks_mu;
std::optional<ShotHooks>& hooks_slot() {
  static auto* slot = new std::optional<ShotHooks>; // detached tasks may still read it at exit
  return *slot;
}

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

ShotHooks shot_hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  auto& h = hooks_slot();
  if (!h) {
    h = ShotHooks{platform::make_x11_screen(display_name()),
                  [] { return platform::local_time(std::time(nullptr)); }};
  }
  return *h;
}

std::optional<std::string> take_pending(std::optional<uint64_t> capture = std::nullopt) {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  // A capture of the hotkey route that was cancelled takes nothing: the slot
  // may hold the shot of the press that followed.
  if (capture && g_capturing != capture)
    return std::nullopt;
  g_pending_capture.reset();
  return std::exchange(g_pending, std::nullopt);
}

uint64_t begin_capture() {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  g_capturing = ++g_captures;
  return *g_capturing;
}

// Only when nothing is pending: the press that finds a shot pending cancels it.
std::optional<uint64_t> begin_capture_if_idle() {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  if (g_pending || g_capturing)
    return std::nullopt;
  g_capturing = ++g_captures;
  return *g_capturing;
}

// Whether the capture is still under way (not cancelled); it ends here.
bool end_capture(uint64_t capture) {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  if (g_capturing != capture)
    return false;
  g_capturing.reset();
  return true;
}

// Whether the pending shot is the one this capture made.
bool pending_from(uint64_t capture) {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  return g_pending && g_pending_capture == capture;
}

std::optional<std::string> peek_pending() {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  return g_pending;
}

// A capture of the hotkey route fills the slot only while it is current.
bool put_pending(std::string path, std::optional<uint64_t> capture = std::nullopt) {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  if (capture) {
    if (g_capturing != capture)
      return false;
    g_capturing.reset();
  }
  g_pending = std::move(path);
  g_pending_capture = capture;
  return true;
}

bool holds(const Result<bool>& answer) { return answer && *answer; }

void raise_and_focus(shell::Window& w) {
  (void)w.show();
  (void)w.unminimize();
  (void)w.set_always_on_top(true);
  (void)w.set_focus();
}

void reshow_dirudoz(shell::App& app) {
  if (auto w = app.get_window(kDirudozLabel)) {
    raise_and_focus(*w);
    emit_dirudoz_visible(app, true);
  }
}

// Used once: a window id may belong to another program by the next time.
void give_focus_back(shell::App& app) {
  std::optional<platform::WindowId> prev;
  {
    std::lock_guard<std::mutex> lock(g_prev_mu);
    prev = std::exchange(g_prev_foreground, std::nullopt);
  }
  if (prev)
    (void)chat_devices(app).desktop->activate(*prev);
}

std::string pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

std::string shot_file_stem(const std::tm& t) {
  return pad(t.tm_mday, 2) + "." + pad(t.tm_mon + 1, 2) + "." + pad(t.tm_year + 1900, 4) + " " +
         pad(t.tm_hour, 2) + "-" + pad(t.tm_min, 2) + "-" + pad(t.tm_sec, 2);
}

// Windows keeps these device names in any case, with any extension and with
// blanks before it: no folder can be named so.
bool reserved_device(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  const std::string s = ascii_lower(stem);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul")
    return true;
  if (s.size() < 4 || (s.compare(0, 3, "com") != 0 && s.compare(0, 3, "lpt") != 0))
    return false;
  const std::string n = s.substr(3);
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\u00b9" || n == "\u00b2" ||
         n == "\u00b3";
}

// Control characters (C0, DEL, C1 and the line and paragraph separators), a
// leading dot (the gallery does not look into such folders) and a trailing
// dot or blank make a folder that is not the category or that Windows
// cannot name.
bool refused_name(const std::string& name) {
  if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
    return true;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f)
      return true;
    const unsigned char next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f)
      return true;
    if (c == 0xe2 && next == 0x80 && i + 2 < name.size() &&
        (name[i + 2] == '\xa8' || name[i + 2] == '\xa9'))
      return true;
  }
  return name[0] == '.' || name.back() == '.' || name.back() == ' ' || reserved_device(name);
}

// A name beside the others: "x.png", then "x (2).png", "x (3).png", ...
std::string numbered(const std::string& stem, int n) {
  return n == 1 ? stem + ".png" : stem + " (" + std::to_string(n) + ").png";
}

// Moves the temporary file to a free name in the category folder below base,
// never over a file and never through a link: rename where it can, else a
// fresh copy and the temporary file dropped.
Result<std::string> file_into(const std::string& from, const std::string& base,
                              const std::string& category, const std::string& stem) {
  for (int n = 1; n < 10000; ++n) {
    const std::string name = numbered(stem, n);
    const std::string dest = category.empty() ? name : category + "/" + name;
    int e = platform::move_below(from, base, dest);
    if (e == 0)
      return name;
    if (e == EEXIST)
      continue;
    if (e != EXDEV)
      return err(kSaveFailed + file_reason(e));
    std::string bytes;
    if (int r = platform::read_whole_file(from, bytes))
      return err(kSaveFailed + file_reason(r));
    platform::File out;
    if (int c = platform::create_below(base, dest, out)) {
      if (c == EEXIST)
        continue;
      return err(kSaveFailed + file_reason(c));
    }
    Status written = out.write(bytes);
    if (written)
      written = out.sync();
    if (Status closed = out.close(); written && !closed)
      written = closed;
    if (!written) {
      (void)platform::remove_below(base, dest);
      return err(kSaveFailed + std::string("файл не записан на диск"));
    }
    if (int r = platform::remove_file(from)) {
      (void)platform::remove_below(base, dest);
      return err(kSaveFailed + file_reason(r));
    }
    return name;
  }
  return err(kSaveFailed + std::string("все имена заняты"));
}

ShotState pending_state(const Prefs& prefs) { return {true, prefs.screenshot.categories}; }

Status capture_into_pending(const Prefs& prefs, std::optional<uint64_t> capture);

Result<std::string> state_answer(const ShotState& s) { return to_answer(ordered_json(s)); }

// ---- Commands -------------------------------------------------------------

// One capture at a time, whichever way it is asked for: a press of the
// button while one is pending or under way cancels it, as the hotkey does.
Result<std::string> dirudoz_screenshot_capture(CommandContext& c) {
  auto capture = begin_capture_if_idle();
  if (!capture) {
    discard_pending_shot();
    return state_answer({});
  }
  hide_dirudoz_window(c.app);
  runtime::clock().sleep_for(kHiddenSettle);
  const Prefs prefs = prefs_load();
  if (Status captured = capture_into_pending(prefs, *capture); !captured) {
    // Cancelled meanwhile (the hotkey, the button again): no shot, and
    // the window comes back as it would after a cancel.
    if (!end_capture(*capture)) {
      open_shots_tab(c.app);
      return state_answer({});
    }
    return err(captured.error());
  }
  open_shots_tab(c.app);
  return state_answer(pending_state(prefs));
}

struct SaveArgs {
  std::optional<std::string> folder;
};

Result<std::string> dirudoz_screenshot_save(CommandContext& c, const SaveArgs& a) {
  const Prefs prefs = prefs_load();
  // The shot stays pending until it is filed: a refused name or a folder
  // that cannot be made leaves it for the next try.
  auto temp = peek_pending();
  if (!temp)
    return err(kNoShot);
  // Only the file the capture wrote is filed: anything else put in its
  // place (a FIFO, a link, a folder) is no shot.
  if (auto info = platform::file_info(*temp, platform::Links::keep);
      !info || info->kind != platform::FileKind::file) {
    (void)take_pending(); // gone from the disk: nothing left to file
    return err(kNoShot);
  }
  const std::string base = platform::host_path(shots_base_dir(prefs.screenshot.basePath));
  if (int e = platform::create_folders(base))
    return err(shot_folder_error(e));
  std::string category;
  if (a.folder && !trim_ws(*a.folder).empty()) {
    // One spelling of a name, as the page stores it: two that look the
    // same never become two folders.
    category = utf8_nfc(trim_ws(*a.folder));
    if (refused_name(category))
      return err(kBadName);
    if (category.size() > kNameBytes)
      return err("Название длиннее " + std::to_string(kNameBytes) + " байт");
    // Made below the base folder: a link planted under the category's name
    // is refused, never followed out.
    if (int e = platform::make_folder_below(base, category))
      return err(shot_folder_error(e));
  }
  auto taken = take_pending();
  if (!taken)
    return err(kNoShot);
  auto name = file_into(*taken, base, category, shot_file_stem(shot_hooks().local_now()));
  if (!name) {
    put_pending(*taken);
    return err(name.error());
  }
  const std::string id = utf8_lossy(category.empty() ? *name : category + "\\" + *name);
  finish_shot_picker(c.app, id);
  return to_answer(nlohmann::json(id));
}

Result<std::string> dirudoz_screenshot_cancel(CommandContext& c) {
  discard_pending_shot();
  finish_shot_picker(c.app, std::nullopt);
  return std::string("null");
}

Result<std::string> dirudoz_screenshot_monitors(CommandContext&) {
  return to_answer(ordered_json(monitor_entries(shot_hooks().screen->monitors())));
}

} // namespace

void to_json(ordered_json& j, const ShotState& s) {
  j = ordered_json{{"pending", s.pending}, {"categories", s.categories}};
}

void to_json(ordered_json& j, const MonitorEntry& m) {
  j = ordered_json{{"index", m.index},
                   {"primary", m.primary},
                   {"width", m.width},
                   {"height", m.height},
                   {"label", m.label}};
}

void set_shot_hooks(std::optional<ShotHooks> h) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  hooks_slot() = std::move(h);
}

std::vector<MonitorEntry> monitor_entries(const std::vector<platform::MonitorRect>& monitors) {
  std::vector<MonitorEntry> out;
  uint32_t index = 0;
  for (const auto& m : monitors) {
    ++index;
    std::string label = "Монитор " + std::to_string(index);
    if (m.primary)
      label += " (Основной)";
    label += " — " + std::to_string(m.width) + "×" + std::to_string(m.height);
    out.push_back({index, m.primary, m.width, m.height, std::move(label)});
  }
  return out;
}

std::optional<platform::MonitorRect> choose_monitor(const std::vector<platform::MonitorRect>& list,
                                                    uint32_t wanted) {
  if (list.empty() || wanted > list.size())
    return std::nullopt;
  if (wanted > 0)
    return list[wanted - 1];
  for (const auto& m : list)
    if (m.primary)
      return m;
  return list.front();
}

int shot_picker_height(size_t categories) {
  const size_t n = std::max<size_t>(1, categories);
  const size_t cols = std::min<size_t>(n, 3);
  const size_t rows = (n + cols - 1) / cols;
  return static_cast<int>(64 * rows + 124);
}

shell::WindowConfig shot_window_config(const std::vector<std::string>& categories) {
  std::string cats;
  try {
    cats = nlohmann::json(categories).dump();
  } catch (const nlohmann::json::exception&) {
    cats = "[]";
  }
  shell::WindowConfig cfg = handbook_window_config(kShotLabel, "Скриншот");
  cfg.width = 680;
  cfg.height = shot_picker_height(categories.size());
  cfg.resizable = false;
  cfg.see_through = true; // a card over the game
  cfg.visible = true;
  cfg.init_script = "window.__DIRUDOZ_SHOT__=true;window.__DIRUDOZ_SHOT_CATS__=" + cats + ";";
  return cfg;
}


// The capture's failure is shown to the player as it is: in Russian.
Status write_png(const std::string& host_path, int width, int height, std::string_view bgrx) {
  if (width <= 0 || height <= 0)
    return err("Некорректный размер снимка");
  auto png = png_encode_bgrx(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bgrx);
  if (!png)
    return err("Снимок не сохранён: не удалось сжать изображение");
  if (int e = platform::replace_file(host_path, *png))
    return err("Снимок не сохранён: " + file_reason(e));
  return {};
}

namespace {

Status capture_into_pending(const Prefs& prefs, std::optional<uint64_t> capture) {
  if (auto path = take_pending(capture)) // the shot pending before, if any, goes
    (void)platform::remove_file(*path);
  const std::string dir = platform::host_path(shots_base_dir(prefs.screenshot.basePath));
  if (int e = platform::create_folders(dir))
    return err(shot_folder_error(e));
  // One file per capture: a cancelled capture still writing must never
  // remove the file of the one that followed it.
  const std::string temp = platform::path_join(
      dir, "temp_" + std::to_string(platform::current_pid()) + "_" +
               std::to_string(capture.value_or(0)) + ".png");
  note_shot_writer();
  const ShotHooks h = shot_hooks();
  auto monitor = choose_monitor(h.screen->monitors(), prefs.screenshot.monitor);
  if (!monitor)
    return err("Монитор не найден");
  if (monitor->width <= 0 || monitor->height <= 0)
    return err("Некорректный размер монитора");
  // Encoded straight from where the capture lies: a monitor's pixels are
  // copied nowhere on the way to the file.
  if (Status written = h.screen->grab_in_place(
          *monitor,
          [&](int width, int height, std::string_view bgrx) {
            return write_png(temp, width, height, bgrx);
          });
      !written)
    return written;
  if (!put_pending(temp, capture)) {
    (void)platform::remove_file(temp);
    return err(kNoShot);
  }
  return {};
}

void show_picker(shell::App& app, const Prefs& prefs) {
  g_picker_open.store(true);
  {
    // None is stored too: an earlier shot's window must not get the focus.
    auto fg = chat_devices(app).desktop->foreground();
    std::lock_guard<std::mutex> lock(g_prev_mu);
    g_prev_foreground = fg;
  }
  const ShotState state = pending_state(prefs);
  if (auto picker = app.get_window(kShotLabel)) {
    (void)picker->set_inner_size(680, shot_picker_height(state.categories.size()));
    (void)picker->center();
    emit_shot(app, state);
    raise_and_focus(*picker);
    return;
  }
  auto built = app.create_window(shot_window_config(state.categories));
  if (!built) {
    g_picker_open.store(false);
    open_shots_tab(app);
    emit_shot(app, state);
    return;
  }
  (void)(*built)->set_always_on_top(true);
  (void)(*built)->set_focus();
  emit_shot(app, state);
}

void run_shot_flow(shell::App& app, uint64_t capture) {
  g_newest_flow.store(capture);
  auto dirudoz = app.get_window(kDirudozLabel);
  const bool visible = dirudoz && holds(dirudoz->is_visible());
  if (g_flows.fetch_add(1) == 0)
    g_dirudoz_was_visible.store(visible);
  else if (visible)
    g_dirudoz_was_visible.store(true);
  struct FlowEnd {
    ~FlowEnd() { g_flows.fetch_sub(1); }
  } flow_end;
  hide_dirudoz_window(app);
  hide_shot_window(app);
  runtime::clock().sleep_for(kHiddenSettle);
  const Prefs prefs = prefs_load();
  if (Status captured = capture_into_pending(prefs, capture); !captured) {
    // Cancelled by a press meanwhile: that press's ending is this one,
    // unless a later press started a flow of its own.
    const bool failed = end_capture(capture);
    if (g_newest_flow.load() != capture)
      return;
    finish_shot_picker(app, std::nullopt);
    if (auto w = app.get_window(kDirudozLabel); failed && w && holds(w->is_visible()))
      emit_error_toast(app, captured.error());
    return;
  }
  // On the main thread, in order with the presses: one that came since the
  // capture ended has discarded this shot, and then no picker opens for it.
  app.post([&app, prefs, capture] {
    if (pending_from(capture))
      show_picker(app, prefs);
  });
}

} // namespace

std::string shot_folder_error(int e) { return kMakeFolder + file_reason(e); }

void hide_shot_window(shell::App& app) {
  if (auto w = app.get_window(kShotLabel))
    (void)w->hide();
}

void emit_shot(shell::App& app, const ShotState& state) { app.emit("dirudoz:shot", state); }

bool has_pending_shot() {
  std::lock_guard<std::mutex> lock(g_pending_mu);
  return g_pending || g_capturing;
}

void discard_pending_shot() {
  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lock(g_pending_mu);
    g_capturing.reset();
    g_pending_capture.reset();
    path = std::exchange(g_pending, std::nullopt);
  }
  if (path)
    (void)platform::remove_file(*path);
}

void finish_shot_picker(shell::App& app, std::optional<std::string> saved) {
  if (!g_picker_open.exchange(false)) {
    if (g_dirudoz_was_visible.exchange(false))
      reshow_dirudoz(app);
    return;
  }
  hide_shot_window(app);
  if (g_dirudoz_was_visible.exchange(false))
    reshow_dirudoz(app);
  else
    give_focus_back(app);
  if (!app.get_window(kDirudozLabel))
    return;
  emit_shot(app, {});
  if (saved)
    emit_toast(app, saved->empty() ? "Скриншот сохранён" : "Скриншот сохранён: " + *saved);
}

void shot_hotkey_flow(shell::App& app) { run_shot_flow(app, begin_capture()); }

namespace {

// "temp_" PID ["_" N] ".png": the writer's pid, none for any other name.
std::optional<int> temp_writer(const std::string& name) {
  constexpr std::string_view kHead = "temp_", kTail = ".png";
  if (name.size() <= kHead.size() + kTail.size() || name.compare(0, kHead.size(), kHead) != 0 ||
      name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
    return std::nullopt;
  const std::string mid = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const size_t sep = mid.find('_');
  const std::string pid = mid.substr(0, sep), rest = sep == std::string::npos ? "1" : mid.substr(sep + 1);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(rest) || std::stoll(pid) > INT32_MAX)
    return std::nullopt;
  return static_cast<int>(std::stoll(pid));
}

} // namespace

namespace {

// The runs that wrote capture files, one pid a line: what the sweep at
// start may take for its own. In the data folder, which is this user's.
std::mutex g_writers_mu;
std::string g_noted_in; // the record this run is in, under g_writers_mu

std::string writers_path() {
  return platform::host_path(platform::path_join(app_data_dir(), "shot-writers"));
}

std::vector<int> read_writers() {
  std::vector<int> out;
  auto text = read_file_text(writers_path(), 1u << 20);
  if (!text)
    return out;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos)
      end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.size() <= 10 &&
        line.find_first_not_of("0123456789") == std::string::npos && std::stoll(line) > 0 &&
        std::stoll(line) <= INT32_MAX)
      out.push_back(static_cast<int>(std::stoll(line)));
  }
  return out;
}

bool write_writers(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids)
    text += std::to_string(pid) + "\n";
  if (platform::create_folders(platform::host_path(app_data_dir())) != 0)
    return false;
  return platform::replace_file(writers_path(), text) == 0;
}

} // namespace

void note_shot_writer() {
  std::lock_guard<std::mutex> lock(g_writers_mu);
  const std::string path = writers_path();
  if (g_noted_in == path)
    return;
  std::vector<int> pids = read_writers();
  const int self = platform::current_pid();
  if (std::find(pids.begin(), pids.end(), self) == pids.end())
    pids.push_back(self);
  if (write_writers(pids))
    g_noted_in = path;
}

void remove_stale_shot_files(const std::string& base_path) {
  std::lock_guard<std::mutex> lock(g_writers_mu);
  const std::vector<int> pids = read_writers();
  if (pids.empty())
    return;
  std::vector<int> ended;
  for (int pid : pids)
    if (!program_running(pid))
      ended.push_back(pid);
  const std::string dir = platform::host_path(shots_base_dir(base_path));
  const uint32_t me = platform::current_user();
  if (auto entries = platform::list_folder(dir, platform::Links::keep)) {
    for (const auto& e : *entries) {
      if (!e.info || e.info->kind != platform::FileKind::file || e.info->owner != me)
        continue;
      if (auto pid = temp_writer(e.name);
          pid && std::find(ended.begin(), ended.end(), *pid) != ended.end())
        (void)platform::remove_file(platform::path_join(dir, e.name));
    }
  }
  // The ended runs wrote their last: they leave the record.
  if (!ended.empty()) {
    std::vector<int> kept;
    for (int pid : pids)
      if (std::find(ended.begin(), ended.end(), pid) == ended.end())
        kept.push_back(pid);
    (void)write_writers(kept);
  }
}

void screenshot_hotkey_action(shell::App& app) {
  if (auto capture = begin_capture_if_idle()) {
    runtime::spawn([&app, c = *capture] { run_shot_flow(app, c); });
    return;
  }
  discard_pending_shot();
  if (g_picker_open.load())
    finish_shot_picker(app, std::nullopt);
  else if (app.get_window(kDirudozLabel))
    emit_shot(app, {});
}

void register_shot_commands(CommandRegistry& r) {
  r.add("dirudoz_screenshot_capture", RunMode::Task, dirudoz_screenshot_capture);
  r.add("dirudoz_screenshot_save", RunMode::Main, dirudoz_screenshot_save,
        field<&SaveArgs::folder>("folder", arg::optional_text));
  r.add("dirudoz_screenshot_cancel", RunMode::Main, dirudoz_screenshot_cancel);
  r.add("dirudoz_screenshot_monitors", RunMode::Main, dirudoz_screenshot_monitors);
}

namespace testing {
void reset_shot_state() {
  {
    std::lock_guard<std::mutex> lock(g_pending_mu);
    g_pending.reset();
    g_capturing.reset();
    g_pending_capture.reset();
  }
  g_picker_open.store(false);
  g_dirudoz_was_visible.store(false);
  std::lock_guard<std::mutex> lock(g_prev_mu);
  g_prev_foreground.reset();
}
int shot_flows_running() { return g_flows.load(); }
} // namespace testing

} // namespace brenvo
