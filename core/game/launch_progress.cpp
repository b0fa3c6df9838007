// The "launch:progress" payload and its standard forms.
#include <cmath>

#include "core/game/launch.h"

namespace brenvo {

using nlohmann::ordered_json;

namespace {
ordered_json finite_or_null(double v) { return std::isfinite(v) ? ordered_json(v) : nullptr; }
} // namespace

void to_json(ordered_json& j, const LaunchProgress& p) {
  j = ordered_json::object();
  j["stage"] = p.stage;
  j["pct"] = finite_or_null(p.pct);
  if (p.indeterminate)
    j["indeterminate"] = *p.indeterminate;
  if (p.note)
    j["note"] = *p.note;
  if (p.error)
    j["error"] = *p.error;
  if (p.started)
    j["started"] = *p.started;
  if (p.doneBytes)
    j["doneBytes"] = *p.doneBytes;
  if (p.totalBytes)
    j["totalBytes"] = *p.totalBytes;
  if (p.speed)
    j["speed"] = finite_or_null(*p.speed);
}

std::string launch_progress_text(const LaunchProgress& p) {
  // Host texts come from the page; replace rather than throw on bad UTF-8.
  return ordered_json(p).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void emit_launch_progress(shell::App& app, const LaunchProgress& p) {
  try {
    app.emit("launch:progress", ordered_json(p));
  } catch (...) {
    // A lost event costs the pages one step; the launch goes on.
  }
}

void emit_launch_stage(shell::App& app, const std::string& stage, double pct, bool indeterminate) {
  LaunchProgress p;
  p.stage = stage;
  p.pct = pct;
  if (indeterminate)
    p.indeterminate = true;
  emit_launch_progress(app, p);
}

void emit_launch_failure(shell::App& app, const std::string& text) {
  LaunchProgress p;
  p.stage = text;
  p.pct = 0;
  p.error = text;
  emit_launch_progress(app, p);
}

void emit_launch_success(shell::App& app) {
  LaunchProgress p;
  p.stage = "Игра запущена";
  p.pct = 100;
  p.started = true;
  emit_launch_progress(app, p);
}

} // namespace brenvo
