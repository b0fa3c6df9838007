// The reference window "dirudoz": built, shown, hidden and switched between
// tabs, and the events through which the core talks to its page.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

inline constexpr const char* kDirudozLabel = "dirudoz";

// What the page reads before its own scripts: the window kind and the tab,
// the tab written as a JSON string ("koap" should that fail).
std::string dirudoz_init_script(std::string_view tab);
// What both handbook windows share: index.html, frameless, transparent, no
// shadow, on top, centred, out of the taskbar.
shell::WindowConfig handbook_window_config(const char* label, const char* title);
shell::WindowConfig dirudoz_window_config(std::string_view tab);

// The tab to open on: the remembered one, else the stored lastTab, else "koap".
std::string current_dirudoz_tab();
// Remembers a tab; an empty one leaves the slot as it was.
void remember_dirudoz_tab(const std::string& tab);

// Shown: also tells the page what it missed while hidden (tell_lost_hotkeys).
void emit_dirudoz_visible(shell::App& app, bool visible);
void emit_toast(shell::App& app, const std::string& text);
// "dirudoz:error", which the page shows as an error toast.
void emit_error_toast(shell::App& app, const std::string& text);
// The page of the reference window built last has stored the preferences,
// as it does as soon as it runs: it listens to the core's events from then on.
void note_dirudoz_page_runs();
// Whether that page runs and its window is shown, so that it sees a toast.
bool dirudoz_page_shown(shell::App& app);
// Emits "dirudoz:tab" and remembers the tab.
void switch_dirudoz_tab(shell::App& app, const std::string& tab);

// Destroys any window of the label, then builds and shows it on tab; the
// error is the page's refusal text.
Status open_dirudoz_window(shell::App& app, const std::string& tab);
// dirudoz_toggle: hides a visible window, else shows it (rebuilt when it
// stays invisible); whether it is visible afterwards.
Result<bool> toggle_dirudoz_window(shell::App& app);
// The tab hotkeys and dirudoz_open_tab: opens, switches, brings forward or
// hides as the activation mode says; whether it is visible afterwards.
Result<bool> toggle_dirudoz_tab(shell::App& app, const std::string& tab);
// Shows the window on "shots"; a failure to build it is dropped.
void open_shots_tab(shell::App& app);

// dirudoz_toggle, dirudoz_open_tab.
void register_dirudoz_window_commands(CommandRegistry& registry);

namespace testing {
void reset_dirudoz_tab();
}

} // namespace brenvo
