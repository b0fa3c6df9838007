// Private to the GTK backend: the main loop, the native windows with their
// web views, the tray, the dialogs and the App the core sees. Everything that
// holds a GTK or WebKit pointer is touched on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/engine.h"
#include "shell/gtk/gtk.h"
#include "shell/shell.h"

namespace shell::gtk {

// ---- Main loop (gtk.loop.cpp) ---------------------------------------------------------

// The one way onto the main thread: a queue drained by a single idle source.
class MainLoop {
public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Safe from any thread; always runs later, never inside the caller. Dropped
  // once the loop has ended.
  void post(std::function<void()> fn);
  // Ends run() once the function now running returns; the first code wins.
  // Before run() it makes run() return at once.
  void exit(int code);
  int run();
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }
  // Test builds stop the process, naming what, when called off the main
  // thread: a GTK, WebKit or JavaScriptCore call from elsewhere corrupts
  // their state long before anything shows it. No check in other builds.
  void require_main(const char* what) const;

private:
  static gboolean drain(gpointer self);

  std::thread::id main_;
  GMainLoop* loop_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  guint source_ = 0;
  bool ended_ = false;
  std::atomic<bool> exiting_{false};
  std::atomic<int> code_{0};
};

// Runs fn on the main thread and waits for its value; `dropped` when the loop
// ended before fn could run. Must not be used where the main thread may wait
// for the caller.
template <class T> T call_on_main(MainLoop& loop, std::function<T()> fn, T dropped) {
  if (loop.on_main_thread())
    return fn();
  struct Slot {
    std::promise<T> promise;
    std::optional<T> fallback;
    ~Slot() {
      if (fallback)
        promise.set_value(std::move(*fallback));
    }
  };
  auto slot = std::make_shared<Slot>();
  slot->fallback.emplace(std::move(dropped));
  auto future = slot->promise.get_future();
  loop.post([slot, fn = std::move(fn)] {
    slot->fallback.reset();
    slot->promise.set_value(fn());
  });
  // Only the posted function may hold the slot now, so dropping it answers.
  slot.reset();
  return future.get();
}

// ---- Web content (wkg.context.cpp, wkg.scripts.cpp) -----------------------------------

// The one web context of the process: the asset scheme, the persistent data
// manager and the policy shared by every view.
struct WebEnvironment {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  // The same, composited: for see-through pages (the same object where all are).
  WebKitSettings* see_through_settings = nullptr;
};

// nullopt with the cause in *error when WebKit refuses.
std::optional<WebEnvironment> make_web_environment(const AppContext& app, const GtkOptions& options,
                                                   std::string* error);
void free_web_environment(WebEnvironment& env);

// True for a URI of the program's own origin (scheme and host exact).
bool is_app_uri(const char* uri);
// The address a window config's url stands for.
std::string app_url(const std::string& page);

// The document-start script of every view: the bridge core, the WebKit
// transport bound to this view's token, the drag-region shim.
std::string page_bridge_script(const std::string& token);
// Calls the page's event entry with the payload as JSON text.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);
// Hands the transport of the page the answer frame of its message id.
std::string answer_delivery_script(const json& id, std::string&& frame);
// The same, a large answer in scripts of about kAnswerPieceBytes each, to be
// run in their order, each once the page has run the one before: WebKit
// copies and converts each script on the main thread as it takes it, so a
// picture of many megabytes handed in one would hold every window
// meanwhile. A text value goes as the text itself, which the page takes
// without parsing it; anything else as its frame. Pieces of 2 MiB take half
// the turns of 1 MiB and hold the main thread no longer than those did; a
// fetch from the page scheme was faster, but WebKit passes a response on in
// messages of 8 KB, and on two cores its allocator's lock then now and then
// held the main thread and the page for up to a second.
inline constexpr size_t kAnswerPieceBytes = size_t(2) << 20;
std::vector<std::string> answer_delivery_scripts(const json& id, bool ok,
                                                 std::string&& value_json);

// A large answer as the page takes it: a text value as the text itself,
// with nothing for the page to parse, anything else (an error too) as its frame.
struct LargeAnswer {
  std::string body;
  bool text = false;
};
LargeAnswer large_answer(bool ok, std::string&& value_json);
// The name of the script message handler the transport posts to.
inline constexpr const char* kMessageHandler = "brenvo";

// ---- Windows (gtk.window.cpp, wkg.webview.cpp) ----------------------------------------

class ShellApp;

// One window and its web view; owned by the app's window list, read by the
// handles the core holds.
struct NativeWindow {
  std::string label;
  std::string token; // what the view's transport must send; keeps other frames out
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::set<std::string> events;       // what the page listens to
  // Of the document now shown: set and replaced when another is committed,
  // set when the window goes; work queued for that document is dropped.
  std::shared_ptr<std::atomic<bool>> page_gone = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> destroyed{false}; // read by get_window from any thread
  int reloads = 0;                    // after the web process died
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool fixed_size = false; // not resizable: held at its inner size by the hints
  bool see_through = false; // asked for; drawn so only while the screen composites
  unsigned long focus_before = 0; // the X window that had the keyboard before set_focus
  ShellApp* app = nullptr;
};

// A see-through page shows what lies behind it only where a compositing
// manager runs; without one its view would stay black, so it is drawn on
// an opaque backdrop like any other page. Called at the build and whenever
// the screen starts or stops compositing.
void apply_see_through(ShellApp& app, NativeWindow& w);

// Builds the window and its view, connects their signals and loads the page.
Result<std::shared_ptr<NativeWindow>> make_native_window(ShellApp& app, const WindowConfig& cfg);
// A handle for the core; its calls hop onto the main thread.
std::shared_ptr<Window> window_handle(ShellApp& app, std::shared_ptr<NativeWindow> w);
// The webview part of window creation: a view with its own content manager.
Status attach_web_view(ShellApp& app, NativeWindow& w, const WindowConfig& cfg);
// Refuses every drop of outside data (URLs, files) onto the view.
void refuse_outside_drops(GtkWidget* view);

// ---- Tray (gtk.tray.cpp) --------------------------------------------------------------

class Tray {
public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray() { clear(); }
  void clear();
  // Replaces the menu (and makes the indicator on first use).
  Status set(ShellApp& app, const TraySpec& spec);
  bool exists() const { return indicator_ != nullptr; }
  const TraySpec& spec() const { return spec_; }
  // Activates an item as a click would; false when there is none with id.
  bool activate(const std::string& id);
  // For the test channel: the menu as GTK holds it.
  std::vector<std::pair<std::string, std::string>> items() const;

private:
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  TraySpec spec_;
};

// Writes the RGBA icon as a PNG into folder (atomically); the file path, or
// the cause of the failure.
Result<std::string> write_icon_png(const WindowIcon& icon, const std::string& folder,
                                   const std::string& name);
// A pixbuf of the icon, or nullptr when it has no pixels.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon);

// ---- Dialogs (gtk.dialogs.cpp) --------------------------------------------------------

class NativeDialogs final : public Dialogs {
public:
  explicit NativeDialogs(MainLoop& loop) : loop_(loop) {}
  std::optional<std::string> pick_folder(const DialogOptions& opts) override;
  std::optional<std::string> open_file(const DialogOptions& opts) override;
  std::optional<std::string> save_file(const DialogOptions& opts) override;
  // Cancels the dialogs still open; later calls return at once, cancelled.
  void close();

private:
  std::optional<std::string> ask(GtkFileChooserAction action, const DialogOptions& opts);

  MainLoop& loop_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<GtkNativeDialog*> open_; // main thread only
};

// ---- The app (gtk.app.cpp) ------------------------------------------------------------

class TestChannel;

class ShellApp final : public Engine {
public:
  ShellApp(std::shared_ptr<MainLoop> loop, Assembly& assembly, const AppContext& context,
           GtkOptions options, std::vector<std::string> args);
  ~ShellApp() override;

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& cfg) override;
  void emit(const std::string& event, const ordered_json& payload) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  Status create_tray(const TraySpec& menu) override;
  Dialogs& dialogs() override;

  // Main thread only from here on.
  MainLoop& loop() { return *loop_; }
  std::shared_ptr<MainLoop> shared_loop() { return loop_; }
  const GtkOptions& options() const { return options_; }
  const WebEnvironment& web() const { return env_; }
  Tray& tray() { return tray_; }
  std::shared_ptr<NativeWindow> find(const std::string& label);
  std::vector<std::shared_ptr<NativeWindow>> windows();
  // A message from a view's transport; answered through reply, now or later.
  void on_page_message(NativeWindow& w, const std::string& text, bool local_page, Reply reply);
  // The window manager's close button, or a close request of the test channel.
  bool on_close_request(NativeWindow& w); // true: keep the window
  void on_destroyed(NativeWindow& w);

private:
  // The display, the default icon, the web context and the test channel.
  Status open_impl() override;
  int loop_impl() override;
  // Closes dialogs and destroys every window; the loop has ended.
  void close_impl() override;
  void begin_drag(NativeWindow& w);

  std::shared_ptr<MainLoop> loop_;
  GtkOptions options_;
  WebEnvironment env_;
  NativeDialogs dialogs_;
  Tray tray_;
  std::unique_ptr<TestChannel> channel_;
  gulong composited_changed_ = 0; // on the default screen, which outlives the app
  std::mutex list_mu_; // get_window comes from any thread
  std::vector<std::shared_ptr<NativeWindow>> windows_;
};

// ---- Test channel (gtk.testctl.cpp, test builds only) ---------------------------------

// Serves the socket named by $BRENVO_GTK_CONTROL, when set; stops on destruction.
class TestChannel {
public:
  virtual ~TestChannel() = default;
};
Result<std::unique_ptr<TestChannel>> start_test_channel(ShellApp& app);

} // namespace shell::gtk
