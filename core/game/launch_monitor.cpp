// The start-up monitor: after Connect, keep the client hidden and report its
// downloads until GTA V runs.
#include <algorithm>
#include <filesystem>

#include "core/game/launch.h"
#include "core/app/runtime.h"
#include "platform/paths.h"
#include "platform/process_list.h"

namespace brenvo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Watches for the game process in passes about 400 ms apart while the client downloads. One
// ClientFilesSnapshot lives through the loop: about once a second the folder is measured again,
// next_speed smooths the growth, and download_figures with download_progress turn the result into
// an event. Until there is something to report, a waiting note with the elapsed seconds goes out
// instead. This constant limits one measured rate to 300 MiB/s, so a sudden jump in folder size
// cannot swamp the average.
constexpr double kSpeedCap = 314572800.0;
// In bytes per second (32 KiB/s): at or below this, a speed that is no longer fed by growth drops
// straight to 0 instead of fading for ever.
constexpr double kDecayFloor = 32768.0;
// Growth above 64 KiB is enough to start download reports even when the speed is 0.
constexpr uint64_t kReportBytes = 65536;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  auto d = b - a;
  auto whole = std::chrono::duration_cast<seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(ns.count()) / 1e9;
}

bool same_folder(const std::string& a, const std::string& b) {
  // By components: "x//client_resources" and "x/client_resources" are one folder.
  return std::filesystem::path(platform::host_path(a)) ==
         std::filesystem::path(platform::host_path(b));
}

// Two passes: first the browser window of any client process, then every top-level window of the
// interface processes, whatever its class. Windows already hidden are skipped inside
// set_window_alpha.
void hide_client_windows(const std::string& rage) {
  if (auto w = find_client_window(rage))
    set_window_alpha(*w);
  auto list = platform::processes().snapshot();
  if (!list)
    return;
  std::vector<int> ui;
  for (const auto& p : *list)
    if (process_name_matches(p.name, "ragemp_ui.exe") && exe_inside_folder(p.exe, rage))
      ui.push_back(p.pid);
  if (ui.empty())
    return;
  auto& win = platform::windows();
  for (auto w : win.top_level()) {
    int pid = win.owner_pid(w);
    if (pid != 0 && std::find(ui.begin(), ui.end(), pid) != ui.end())
      set_window_alpha(w);
  }
}

} // namespace

std::optional<ClientFilesSnapshot>
client_files_snapshot(const std::string& rage, uint64_t total,
                      const std::optional<PreStartSnapshot>& pre) {
  auto folder = client_resources_probe(rage);
  if (!folder)
    return std::nullopt;
  ClientFilesSnapshot s;
  s.folder = *folder;
  // Starting from the count taken before the launch makes earlier downloads visible: with 1000
  // bytes then and 1500 at the next measurement, 500 count as done. Without a matching count,
  // whatever is in the folder now becomes the baseline.
  s.bytes = pre && same_folder(pre->folder, *folder) ? pre->bytes : folder_bytes(*folder);
  s.measured_at = runtime::clock().now();
  s.speed = 0;
  s.baseline = s.bytes;
  s.total = total;
  return s;
}

DownloadFigures download_figures(const ClientFilesSnapshot& s) {
  DownloadFigures f;
  // Guards the unsigned subtraction: a folder that has shrunk below the baseline gives 0, not a
  // huge number.
  f.done = s.bytes > s.baseline ? s.bytes - s.baseline : 0;
  f.has_total = s.total > s.baseline;
  // Both figures leave out the baseline: total 1000, baseline 400 and 700 bytes now give 300 of
  // 600. When more arrives than announced, expected grows with done, so the share never passes 100
  // %.
  f.expected = f.has_total ? std::max(s.total - s.baseline, f.done) : 0;
  f.speed = s.speed;
  return f;
}

// h must be above 0; the caller measures only after a full second. With a previous speed of
// 1000000 and 3000000 new bytes in 1.5 s, the rate is 2000000 and the result 900000 + 550000 =
// 1450000. Without growth the speed fades by 30 % per measurement: 40000, 28000, then 0.
double next_speed(double previous, uint64_t old_bytes, uint64_t new_bytes, double h) {
  if (new_bytes > old_bytes) {
    double rate = std::min(static_cast<double>(new_bytes - old_bytes) / h, kSpeedCap);
    return previous > 0 ? 0.45 * rate + 0.55 * previous : rate;
  }
  return previous > kDecayFloor ? 0.7 * previous : 0;
}

LaunchProgress download_progress(const DownloadFigures& f) {
  LaunchProgress p;
  p.stage = "Скачиваем недостающие файлы";
  p.doneBytes = f.done;
  p.speed = f.speed;
  if (f.has_total && f.expected != 0) {
    // Downloads fill the range from 52 to 90: 300 of 600 bytes give 52 + 19 = 71. The launch uses
    // 96 and 100 once the game runs.
    p.pct = 52 + std::min(static_cast<double>(f.done) / static_cast<double>(f.expected) * 38, 38.0);
    p.totalBytes = f.expected;
  } else {
    p.pct = 62;
    p.indeterminate = true;
  }
  return p;
}

void emit_download_progress(shell::App& app, const DownloadFigures& f) {
  emit_launch_progress(app, download_progress(f));
}

bool watch_game_start(shell::App& app, const std::string& rage, uint64_t total,
                      const std::optional<PreStartSnapshot>& pre, const CancelToken& token) {
  auto& clock = runtime::clock();
  emit_launch_stage(app, "Ожидаем запуск игры", 52, false);
  const auto start = clock.now();
  const auto deadline = start + seconds(300);
  auto snapshot = client_files_snapshot(rage, total, pre);
  auto last_report = clock.now();
  bool reporting = false;
  for (;;) {
    if (clock.now() >= deadline || (token && token->load()))
      return false;
    // Repeated on every pass, and before the game check, because the client may open new windows
    // while it downloads.
    hide_client_windows(rage);
    if (any_process_running(GAME_PROCESS_NAMES))
      return true;

    bool reported = false;
    // The folder may not exist until the client creates it, so the snapshot is tried again on each
    // pass.
    if (!snapshot)
      snapshot = client_files_snapshot(rage, total, pre);
    if (snapshot) {
      auto now = clock.now();
      double h = seconds_between(snapshot->measured_at, now);
      // Walking the whole folder is costly, so it is done at most once a second although the loop
      // turns faster.
      if (h >= 1.0) {
        uint64_t b = folder_bytes(snapshot->folder);
        snapshot->speed = next_speed(snapshot->speed, snapshot->bytes, b, h);
        snapshot->bytes = b;
        snapshot->measured_at = now;
        auto f = download_figures(*snapshot);
        // Once reporting is set it stays set: every later measurement is sent, even at speed 0,
        // and the waiting note below does not come back.
        if (f.speed > 0 || f.done > kReportBytes || reporting) {
          emit_download_progress(app, f);
          last_report = now;
          reporting = true;
          reported = true;
        }
      }
    }
    if (!reported && !reporting) {
      auto now = clock.now();
      if (now - last_report >= seconds(1)) {
        auto count = std::chrono::duration_cast<seconds>(now - start).count();
        LaunchProgress p;
        p.stage = "Ожидаем запуск игры";
        p.pct = 52;
        p.note = (any_process_running(CLIENT_UPDATER_NAMES) ? "Клиент обновляется · "
                                                            : "Клиент готовит файлы сервера · ") +
                 std::to_string(count) + " с";
        emit_launch_progress(app, p);
        last_report = now;
      }
    }
    clock.sleep_for(milliseconds(400));
  }
}

} // namespace brenvo
