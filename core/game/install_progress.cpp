// The "install:progress" payload and the routines that change a step or send it.
#include <cmath>

#include "core/game/install.h"

namespace brenvo {

using nlohmann::ordered_json;

// Turns the state of an installation into JSON events for the pages. An InstallContext carries the
// step list between calls: set_install_step edits one entry, then emit_install_state or
// emit_install_error copies the whole list into a fresh InstallProgress, so each event stands on
// its own. Changing a step sends nothing by itself. Both emitters end in emit_install_progress,
// where the to_json overloads build the object.
void to_json(ordered_json& j, const InstallStep& s) {
  j = ordered_json::object();
  j["id"] = s.id;
  j["state"] = s.state;
  j["note"] = s.note;
}

void to_json(ordered_json& j, const InstallProgress& p) {
  j = ordered_json::object();
  j["steps"] = p.steps;
  j["now"] = p.now;
  j["info"] = p.info;
  j["pct"] = std::isfinite(p.pct) ? ordered_json(p.pct) : ordered_json(nullptr);
  if (p.indeterminate)
    j["indeterminate"] = *p.indeterminate;
  j["gtaPath"] = p.gtaPath ? ordered_json(*p.gtaPath) : ordered_json(nullptr);
  if (p.error)
    j["error"] = *p.error;
  if (p.finished)
    j["finished"] = *p.finished;
}

std::string install_progress_text(const InstallProgress& p) {
  // Texts come from our own literals and folder paths made valid UTF-8;
  // replace rather than throw should one ever not be.
  return ordered_json(p).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::vector<InstallStep> initial_install_steps() {
  return {
      {"gta", "wait", "Steam, Rockstar Games Launcher, Epic Games"},
      {"download", "wait", "Клиент RAGE Multiplayer"},
      {"install", "wait", "Распаковка и настройка модов"},
      {"verify", "wait", "Проверка файлов клиента"},
  };
}

// Without a note the old text stays, so a step can change state and keep its description. Moving
// the note out is fine because the loop returns at the first match.
void set_install_step(std::vector<InstallStep>& steps, std::string_view id, std::string_view state,
                      std::optional<std::string> note) {
  for (auto& s : steps) {
    if (s.id != id)
      continue;
    s.state = std::string(state);
    if (note)
      s.note = std::move(*note);
    return;
  }
}

void emit_install_state(InstallContext& ctx, const std::string& now, const std::string& info,
                        double pct, bool indeterminate) {
  InstallProgress p;
  p.steps = ctx.steps;
  p.now = now;
  p.info = info;
  p.pct = pct;
  // Left unset rather than written as false, so a missing member means pct is a real figure.
  if (indeterminate)
    p.indeterminate = true;
  p.gtaPath = ctx.gtaPath;
  emit_install_progress(ctx.app, p);
}

// Changes no step itself: the failed one must already be marked through set_install_step, or the
// event shows it in its old state.
void emit_install_error(InstallContext& ctx, const std::string& text) {
  InstallProgress p;
  p.steps = ctx.steps;
  p.now = text;
  p.info = "";
  p.pct = 0;
  p.gtaPath = ctx.gtaPath;
  p.error = text;
  emit_install_progress(ctx.app, p);
}

void emit_install_progress(shell::App& app, const InstallProgress& p) {
  app.emit("install:progress", ordered_json(p));
}

} // namespace brenvo
