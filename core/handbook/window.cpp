#include "core/handbook/window.h"

#include <atomic>
#include <mutex>

#include "core/app/dispatch.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"

namespace brenvo {

namespace {

constexpr const char* kOpenFailed = "Не удалось открыть справочник: ";

std::mutex g_tab_mu;
// Cleared at each build of the window, set once its page runs.
std::atomic<bool> g_page_runs{false};
std::string& tab_slot() {
  static auto* slot = new std::string; // detached tasks may still read it at exit
  return *slot;
}

// A failing query counts as false.
bool holds(const Result<bool>& answer) { return answer && *answer; }

std::string current_tab(const Prefs& prefs) {
  {
    std::lock_guard<std::mutex> lock(g_tab_mu);
    if (!tab_slot().empty())
      return tab_slot();
  }
  return prefs.lastTab.empty() ? std::string("koap") : prefs.lastTab;
}

// Every step's failure is dropped: what counts is asked of the window after.
void raise(shell::Window& w, bool center) {
  (void)w.show();
  (void)w.unminimize();
  (void)w.set_always_on_top(true);
  if (center)
    (void)w.center();
}

// A tab key's press that shows the window leaves the keyboard where it is:
// over the game, the game keeps its keys until the next press of that tab
// asks for them (the three presses: open, activate, close).
enum class Keys { Take, Leave };

void present(shell::App& app, shell::Window& w, const std::string& tab, bool center, Keys keys) {
  raise(w, center);
  if (keys == Keys::Take)
    (void)w.set_focus();
  switch_dirudoz_tab(app, tab);
  emit_dirudoz_visible(app, true);
}

Result<std::string> flag_answer(const Result<bool>& visible) {
  if (!visible)
    return err(visible.error());
  return std::string(*visible ? "true" : "false");
}

Result<std::string> dirudoz_toggle(CommandContext& c) {
  return flag_answer(toggle_dirudoz_window(c.app));
}

struct OpenTabArgs {
  std::string tab;
};

Result<std::string> dirudoz_open_tab(CommandContext& c, const OpenTabArgs& a) {
  return flag_answer(toggle_dirudoz_tab(c.app, a.tab));
}

} // namespace

std::string dirudoz_init_script(std::string_view tab) {
  std::string quoted;
  try {
    // The tab comes from the page: only a real JSON string keeps it a string.
    quoted = nlohmann::json(std::string(tab)).dump();
  } catch (const nlohmann::json::exception&) {
    quoted = "\"koap\"";
  }
  return "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=" + quoted + ";";
}

shell::WindowConfig handbook_window_config(const char* label, const char* title) {
  shell::WindowConfig cfg;
  cfg.label = label;
  cfg.title = title;
  cfg.url = "index.html";
  cfg.center = true;
  cfg.decorations = false;
  cfg.transparent = true;
  cfg.shadow = false;
  cfg.skip_taskbar = true;
  cfg.always_on_top = true;
  return cfg;
}

shell::WindowConfig dirudoz_window_config(std::string_view tab) {
  shell::WindowConfig cfg = handbook_window_config(kDirudozLabel, "Справочник игрока");
  cfg.width = 1020;
  cfg.height = 720;
  cfg.min_width = 780;
  cfg.min_height = 540;
  cfg.resizable = true;
  // Shown by the steps that follow the build, so it never flashes off-centre.
  cfg.visible = false;
  cfg.init_script = dirudoz_init_script(tab);
  return cfg;
}

std::string current_dirudoz_tab() { return current_tab(prefs_load()); }

void remember_dirudoz_tab(const std::string& tab) {
  if (tab.empty())
    return;
  std::lock_guard<std::mutex> lock(g_tab_mu);
  tab_slot() = tab;
}

void emit_dirudoz_visible(shell::App& app, bool visible) {
  app.emit("dirudoz:visible", visible);
  if (visible)
    tell_lost_hotkeys(app);
}

void emit_toast(shell::App& app, const std::string& text) { app.emit("dirudoz:toast", text); }

void emit_error_toast(shell::App& app, const std::string& text) { app.emit("dirudoz:error", text); }

void note_dirudoz_page_runs() { g_page_runs.store(true); }

bool dirudoz_page_shown(shell::App& app) {
  if (!g_page_runs.load())
    return false;
  auto w = app.get_window(kDirudozLabel);
  return w && holds(w->is_visible());
}

void switch_dirudoz_tab(shell::App& app, const std::string& tab) {
  app.emit("dirudoz:tab", tab);
  std::lock_guard<std::mutex> lock(g_tab_mu);
  tab_slot() = tab;
}

namespace {

Status build_dirudoz_window(shell::App& app, const std::string& tab, Keys keys) {
  // A new page hears nothing until it runs.
  g_page_runs.store(false);
  if (auto old = app.get_window(kDirudozLabel))
    (void)old->destroy();
  auto made = app.create_window(dirudoz_window_config(tab));
  if (!made)
    return err(kOpenFailed + made.error());
  present(app, **made, tab, true, keys);
  return {};
}

} // namespace

Status open_dirudoz_window(shell::App& app, const std::string& tab) {
  return build_dirudoz_window(app, tab, Keys::Take);
}

Result<bool> toggle_dirudoz_window(shell::App& app) {
  if (auto w = app.get_window(kDirudozLabel)) {
    if (holds(w->is_visible())) {
      hide_dirudoz_window(app);
      return false;
    }
    raise(*w, true);
    if (holds(w->is_visible())) {
      (void)w->set_focus();
      emit_dirudoz_visible(app, true);
      return true;
    }
    // A window that cannot be shown any more is built anew.
    (void)w->destroy();
  }
  if (Status opened = open_dirudoz_window(app, current_dirudoz_tab()); !opened)
    return err(opened.error());
  return true;
}

Result<bool> toggle_dirudoz_tab(shell::App& app, const std::string& tab) {
  const Prefs prefs = prefs_load();
  const std::string current = current_tab(prefs);
  auto w = app.get_window(kDirudozLabel);
  if (!w) {
    if (Status opened = build_dirudoz_window(app, tab, Keys::Leave); !opened)
      return err(opened.error());
    return true;
  }
  const bool visible = holds(w->is_visible());
  const bool focused = holds(w->is_focused());
  if (!visible || current != tab) {
    present(app, *w, tab, false, Keys::Leave);
    return true;
  }
  if (focused || prefs.activationMode == 2) {
    hide_dirudoz_window(app);
    return false;
  }
  (void)w->set_always_on_top(true);
  (void)w->set_focus();
  return true;
}

void open_shots_tab(shell::App& app) {
  auto w = app.get_window(kDirudozLabel);
  if (!w) {
    (void)open_dirudoz_window(app, "shots");
    return;
  }
  present(app, *w, "shots", true, Keys::Take);
}

void register_dirudoz_window_commands(CommandRegistry& r) {
  r.add("dirudoz_toggle", RunMode::Task, dirudoz_toggle);
  r.add("dirudoz_open_tab", RunMode::Task, dirudoz_open_tab,
        field<&OpenTabArgs::tab>("tab", arg::text));
}

namespace testing {
void reset_dirudoz_tab() {
  g_page_runs.store(false);
  std::lock_guard<std::mutex> lock(g_tab_mu);
  tab_slot().clear();
}
} // namespace testing

} // namespace brenvo
