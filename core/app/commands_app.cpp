// Window, cache, account, link and version commands.
#include "core/app/commands_app.h"

#include <filesystem>

#include "brenvo/build_config.h"
#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/handbook/handbook.h"
#include "core/services/update.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/paths.h"

namespace brenvo {

namespace fs = std::filesystem;

void close_window_by_label(shell::App& app, shell::Window& window) {
  const std::string label = window.label();
  // Closing the picker counts as giving up: the pending shot is dropped first, then the picker is
  // finished with nullopt in place of a result.
  if (label == "dirudoz-shot") {
    discard_pending_shot();
    finish_shot_picker(app, std::nullopt);
  } else if (label == "dirudoz") {
    hide_dirudoz_window(app);
  } else {
    (void)window.hide();
  }
}

// ---- Folder size and clearing ---------------------------------------------

namespace {

// Compares resolved paths part by part, not as text: "/a/bc" is not inside "/a/b", though the
// string starts the same. Answers false when either path cannot be resolved.
bool is_same_or_inside(const std::string& inner, const std::string& outer) {
  auto ra = platform::resolved_path(inner);
  if (!ra)
    return false;
  auto rb = platform::resolved_path(outer);
  if (!rb)
    return false;
  fs::path a(*ra), b(*rb);
  auto ai = a.begin(), bi = b.begin();
  // Walks the parts of outer. For outer "/a/b" and inner "/a/b/c" outer runs out first, so the
  // answer is true; swapped, inner runs out first and it is false. The end test must precede the
  // dereference of ai.
  for (; bi != b.end(); ++ai, ++bi) {
    if (ai == a.end() || *ai != *bi)
      return false;
  }
  return true;
}

} // namespace

uint64_t dir_size(const std::string& folder) {
  return platform::folder_size(platform::host_path(folder));
}

uint64_t cache_clear_in(const std::string& cache, const std::string& data, const RemoveFn& remove) {
  const std::string root = platform::host_path(cache);
  // The cache must never be the data folder or hold it: clearing would take
  // the settings and every stored file with it.
  if (is_same_or_inside(platform::host_path(data), root))
    return dir_size(cache);
  // Only the entries under root are handed to remove_tree, so root itself stays. A failed listing
  // removes nothing and the size is still answered.
  if (auto entries = platform::list_folder(root, platform::Links::keep)) {
    for (const auto& e : *entries)
      platform::remove_tree((fs::path(root) / e.name).string(),
                            [&](const std::string& p) { return remove(fs::path(p)); });
  }
  // Measured afresh after the removal, so files that would not go are counted: of 10 MB with 2 MB
  // refusing to go, the answer is those 2 MB in bytes.
  return dir_size(cache);
}

// The removal step cache_clear passes in; cache_clear_in takes it as a parameter, so a caller can
// supply another.
bool remove_one(const fs::path& p) { return platform::remove_path(p.string()); }

// ---- Commands -------------------------------------------------------------

bool url_allowed(std::string_view url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

namespace {

Result<std::string> null_answer() { return std::string("null"); }

// Acts on the window the call came from. A window that is already gone still gets the null answer,
// not an error.
Result<std::string> window_close(CommandContext& c) {
  if (auto w = c.app.get_window(c.window_label))
    close_window_by_label(c.app, *w);
  return null_answer();
}

Result<std::string> window_hide_to_tray(CommandContext& c) {
  if (auto w = c.app.get_window(c.window_label))
    (void)w->hide();
  return null_answer();
}

Result<std::string> window_minimize(CommandContext& c) {
  if (auto w = c.app.get_window(c.window_label))
    (void)w->minimize();
  return null_answer();
}

Result<std::string> window_toggle_maximize(CommandContext& c) {
  if (auto w = c.app.get_window(c.window_label)) {
    auto m = w->is_maximized();
    // A state that cannot be read counts as not maximized, so the window is then maximized.
    if (m && *m)
      (void)w->unmaximize();
    else
      (void)w->maximize();
  }
  return null_answer();
}

Result<std::string> window_is_maximized(CommandContext& c) {
  bool max = false;
  if (auto w = c.app.get_window(c.window_label)) {
    auto m = w->is_maximized();
    max = m && *m;
  }
  return std::string(max ? "true" : "false");
}

// A plain decimal number is already valid JSON, so it needs no to_answer.
Result<std::string> cache_size(CommandContext&) {
  return std::to_string(dir_size(app_local_dir()));
}

Result<std::string> cache_clear(CommandContext&) {
  return std::to_string(cache_clear_in(app_local_dir(), app_data_dir(), remove_one));
}

Result<std::string> account_get(CommandContext&) {
  nlohmann::json a = {{"initials", "ГО"}, {"name", "Гость"}};
  return to_answer(a);
}

struct OpenUrlArgs {
  std::string url;
};

// The scheme is checked before the system opener sees the text, so other kinds of target never
// reach it.
Result<std::string> app_open_url(CommandContext&, const OpenUrlArgs& a) {
  if (!url_allowed(a.url))
    return err("Некорректная ссылка");
  int code = platform::shell_open(a.url);
  // Follows the ShellExecute convention: values above 32 mean success, so 33 passes while 32 and
  // below go into the error text.
  if (code > 32)
    return null_answer();
  return err("не удалось открыть ссылку (" + std::to_string(code) + ")");
}

// The version in the installed record wins; the one built into the program is used when there is
// no record.
Result<std::string> app_version(CommandContext&) {
  auto installed = installed_read();
  return to_answer(nlohmann::json(installed ? installed->version : build::kVersion));
}

} // namespace

void register_app_commands(CommandRegistry& r) {
  r.add("window_close", RunMode::Main, window_close);
  r.add("window_hide_to_tray", RunMode::Main, window_hide_to_tray);
  r.add("window_minimize", RunMode::Main, window_minimize);
  r.add("window_toggle_maximize", RunMode::Main, window_toggle_maximize);
  r.add("window_is_maximized", RunMode::Main, window_is_maximized);
  r.add("cache_size", RunMode::Main, cache_size);
  r.add("cache_clear", RunMode::Main, cache_clear);
  r.add("account_get", RunMode::Main, account_get);
  // The url is decoded before the body runs: a missing or non-text value is answered with the
  // invalid-args text and app_open_url is not entered.
  r.add("app_open_url", RunMode::Main, app_open_url, field<&OpenUrlArgs::url>("url", arg::text));
  r.add("app_version", RunMode::Main, app_version);
}

} // namespace brenvo
