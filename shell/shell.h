// The desktop shell as the core sees it: windows by label, the command
// channel from pages, events to pages, managed state, dialogs, tray, exit and
// posting to the main thread. Backends (loopback/, gtk/) implement App and
// Backend; the core never sees which one runs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace shell {

using json = nlohmann::json;
// Records keep their declared member order on the way to the pages.
using ordered_json = nlohmann::ordered_json;
using brenvo::Result;
using brenvo::Status;

// One-shot answer channel of a page call. Copies share one state, so the
// reply can travel to a worker thread; only the first use reaches the page.
class Reply {
public:
  // ok=true: value_json is the result; ok=false: value_json is the error value.
  // The text is the sink's to keep: an answer of megabytes is moved, not copied.
  using Sink = std::function<void(bool ok, std::string&& value_json)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

  // Both take JSON text. Returns false when the reply was already used.
  bool resolve(std::string value_json) { return use(true, std::move(value_json)); }
  bool reject(std::string value_json) { return use(false, std::move(value_json)); }
  bool reject_text(const std::string& text) { return use(false, json(text).dump()); }
  bool used() const { return state_ && state_->used.load(); }
  // How many times an answer was attempted (tests catch double answers with it).
  int attempts() const { return state_ ? state_->attempts.load() : 0; }
  bool valid() const { return static_cast<bool>(state_); }

private:
  struct State {
    Sink sink;
    std::atomic<bool> used{false};
    std::atomic<int> attempts{0};
  };
  bool use(bool ok, std::string&& value_json) {
    if (!state_)
      return false;
    state_->attempts.fetch_add(1);
    if (state_->used.exchange(true))
      return false;
    if (state_->sink)
      state_->sink(ok, std::move(value_json));
    return true;
  }
  std::shared_ptr<State> state_;
};

// A call's payload: a JSON value (normally an object of arguments) or raw bytes.
struct Payload {
  bool is_bytes = false;
  json value;
  std::string bytes;
  // JSON pointers inside value of members the page gave more than once.
  std::set<std::string> duplicates;
};

// Set once the page a call came from has gone: its connection closed, its
// view reloaded or destroyed. Null: the caller is never gone.
using PageGone = std::shared_ptr<const std::atomic<bool>>;

struct Call {
  std::string name;
  Payload payload;
  std::string window_label; // set by the backend from the calling view, never by the page
  Reply reply;
  PageGone gone;
};

class Window {
public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Shows the window without taking the keyboard from the window in front.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Brings the window to the front with the keyboard, for an input the program
  // has just received; asked with the window system's time now, as a request
  // older than the last focus change is refused.
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  // Whether the window holds the input focus.
  virtual Result<bool> is_focused() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  // Centres the window on the monitor it is on.
  virtual Status center() = 0;
  // The page area's size in logical pixels; the frame, if any, comes on top.
  virtual Status set_inner_size(int width, int height) = 0;
  // Takes the window down and returns once it is gone; the handle's calls
  // then fail, and the label is free for a new window.
  virtual Status destroy() = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  int width = 1400;
  int height = 800;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool resizable = true;
  bool shadow = true;      // the system shadow around the window
  // Its page is see-through and changes over what lies behind (the picker's
  // card): drawn composited even where other views are not, as WebKit's plain
  // backing store blends each repaint of a transparent page over the last.
  bool see_through = false;
  std::string init_script; // run at document start, before the page's scripts
};

// The part of a monitor that windows may take: the monitor less the desktop's
// panels and docks. Empty when unknown.
struct WorkArea {
  int width = 0;
  int height = 0;
};

// A window size within the area: what fits is kept, a side that does not is
// held to the area's, so that no part of the window is out of reach.
inline std::pair<int, int> fit_size(int width, int height, const WorkArea& area) {
  if (area.width > 0 && width > area.width)
    width = area.width;
  if (area.height > 0 && height > area.height)
    height = area.height;
  return {width, height};
}

// The size and the minimum of a window to be built, fitted to the area.
inline WindowConfig fit_to_area(WindowConfig cfg, const WorkArea& area) {
  std::tie(cfg.width, cfg.height) = fit_size(cfg.width, cfg.height, area);
  std::tie(cfg.min_width, cfg.min_height) = fit_size(cfg.min_width, cfg.min_height, area);
  return cfg;
}

struct TrayItem {
  std::string id;
  std::string text;
};

class App;

struct TraySpec {
  std::string tooltip;
  std::vector<TrayItem> items;
  std::function<void(App&, const std::string& id)> on_menu; // runs on the main thread
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::string default_name;
  std::string start_folder; // empty: the dialog's own choice
};

// Native dialogs. Blocking: called from worker threads, never the main thread.
class Dialogs {
public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> pick_folder(const DialogOptions& opts) = 0;
  virtual std::optional<std::string> open_file(const DialogOptions& opts) = 0;
  virtual std::optional<std::string> save_file(const DialogOptions& opts) = 0;
};

class App {
public:
  virtual ~App() = default;

  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& cfg) = 0;
  // To every window's page, members in the payload's own order (a json converts
  // in byte order).
  virtual void emit(const std::string& event, const ordered_json& payload) = 0;
  // Runs fn on the main thread; safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the event loop; the process exits with code.
  virtual void exit(int code) = 0;
  virtual Status create_tray(const TraySpec& menu) = 0;
  virtual Dialogs& dialogs() = 0;
  // This process's own command line, program path first.
  virtual const std::vector<std::string>& args() const = 0;

  // Managed state, one instance per type.
  template <class T> void manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(state_mu_);
    state_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T> std::shared_ptr<T> state() {
    std::lock_guard<std::mutex> lock(state_mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end())
      return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

private:
  std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

using CommandHandler = std::function<bool(App&, Call&)>; // false: not ours
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct AssetTable; // shell/assets.h

// One built-in command of the shell that pages may call, keyed by area and
// name ("event"/"listen"). Labels match exactly; no pattern characters.
struct PermissionGrant {
  std::string area;
  std::string name;
  std::vector<std::string> windows;
  bool local_only = true; // only pages of the program's own origin
};

// 8-bit RGBA, rows top to bottom, width * height * 4 bytes.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// What the program tells the shell about itself.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;   // created when the loop is ready, before setup
  std::string csp;                     // the policy of every page, before script-src is added
  const AssetTable* assets = nullptr;  // the pages; lives for the whole process
  WindowIcon icon;                     // of every window that sets none of its own, and the tray
  std::vector<PermissionGrant> grants; // ordered by (area, name)
};

// The shell's check before any built-in command from a page: a grant for the
// key must list the calling window's label, and a local-only grant needs a
// page of the program's own origin. No grant, no call.
inline bool builtin_allowed(const AppContext& ctx, std::string_view area, std::string_view name,
                            std::string_view label, bool local_page) {
  for (const auto& g : ctx.grants) {
    if (g.area != area || g.name != name)
      continue;
    if (g.local_only && !local_page)
      return false;
    for (const auto& w : g.windows)
      if (w == label)
        return true;
    return false;
  }
  return false;
}

// Registrations, in the order the assembly makes them.
struct Assembly {
  bool dialogs = false;
  SecondInstanceHandler second_instance; // empty: no single-instance guard
  // Arguments that end the running instance: a second start with them says
  // so, not where that instance's windows are.
  std::function<bool(const std::vector<std::string>&)> ends_running;
  std::vector<std::function<void(App&)>> managed;
  WindowEventHandler window_event;
  CommandHandler command;
  SetupHook setup;
};

class Backend {
public:
  virtual ~Backend() = default;
  // Runs until the application exits; the value is the exit code. An error
  // means the shell could not be built or run.
  virtual Result<int> run(Assembly assembly, AppContext context, std::vector<std::string> args) = 0;
};

// The shell's refusal of a built-in command that no grant covers.
inline std::string builtin_refused_text(std::string_view area, std::string_view name,
                                        std::string_view label) {
  return std::string(area) + "." + std::string(name) + " is not allowed on window \"" +
         std::string(label) + "\"";
}

// The not-found answer the shell gives when the command handler declines.
inline std::string command_not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

} // namespace shell
