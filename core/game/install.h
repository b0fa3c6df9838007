// The client installation: find GTA V, download the client's setup program,
// run it silently into "C:\RAGEMP", check the folder. The command answers at
// once; the pages follow the steps through "install:progress" events only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/jobs.h"
#include "shell/shell.h"

namespace brenvo {

// ---- The event ------------------------------------------------------------

struct InstallStep {
  std::string id;    // "gta", "download", "install", "verify"
  std::string state; // "wait", "work", "done", "fail"
  std::string note;

  bool operator==(const InstallStep&) const = default;
};

struct InstallProgress {
  std::vector<InstallStep> steps;
  std::string now;
  std::string info;
  double pct = 0;
  std::optional<bool> indeterminate;
  std::optional<std::string> gtaPath; // always written, null when none
  std::optional<std::string> error;
  std::optional<bool> finished;
};

void to_json(nlohmann::ordered_json& j, const InstallStep& s);
// Members in declared order; unset optional members left out, except gtaPath
// (null); a pct that is not finite is null.
void to_json(nlohmann::ordered_json& j, const InstallProgress& p);
// Compact JSON, UTF-8 unescaped, whole pct values with ".0".
std::string install_progress_text(const InstallProgress& p);

// gta, download, install, verify: all "wait" with their first notes.
std::vector<InstallStep> initial_install_steps();

// The first entry whose id matches exactly gets the state (and the note, when
// given); an unknown id changes nothing.
void set_install_step(std::vector<InstallStep>& steps, std::string_view id, std::string_view state,
                      std::optional<std::string> note = std::nullopt);

// The running state of one installation; only its task touches it.
struct InstallContext {
  shell::App& app;
  std::vector<InstallStep> steps = initial_install_steps();
  std::optional<std::string> gtaPath;
  CancelToken token;
};

void emit_install_state(InstallContext& ctx, const std::string& now, const std::string& info,
                        double pct, bool indeterminate);
// now = error = text, info "", pct 0, no indeterminate.
void emit_install_error(InstallContext& ctx, const std::string& text);
// "install:progress" to every window.
void emit_install_progress(shell::App& app, const InstallProgress& p);

// ---- The installation -----------------------------------------------------

// Average speed since `since` with its unit, one decimal (ties to even),
// decimal comma: (10 MiB, 2 s) -> "5,0 МБ/с"; below 1 MiB/s in KiB/s,
// (60 KiB, 2 s) -> "30,0 КБ/с". The elapsed time counts at least 1 ms.
std::string install_speed_text(uint64_t bytes, std::chrono::steady_clock::time_point since);

// A download progress event's info, pct and indeterminate flag for done of
// total bytes (total 0 = unknown length) with a speed text; sizes below
// 1 MiB are told in KiB.
struct DownloadReport {
  std::string info;
  double pct = 0;
  bool indeterminate = false;
};
DownloadReport install_download_report(uint64_t done, uint64_t total, const std::string& speed);

// The whole installation, blocking (downloads and waits for the setup); it
// reports only through events.
void install_task(shell::App& app, CancelToken token);

// Makes install_start run install_task on the blocking pool.
void register_install_job();

} // namespace brenvo
