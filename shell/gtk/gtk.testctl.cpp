// Test builds only: a Unix socket (named by $BRENVO_GTK_CONTROL) through which
// a test drives the real windows: evaluate script in a view, press the close
// button, destroy a window, read window and tray state, press tray items,
// open windows, answer the open file dialog. One JSON object per line each way.
#include "shell/gtk/internal.h"

#ifdef BRENVO_TESTING

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Xlib last: it defines Status, which the shell's headers use as a type.
#include <gdk/gdkx.h>
#undef Status

namespace shell::gtk {

namespace {

using Done = std::function<void(json)>;

// Each reply is one of these two shapes: "ok" tells them apart, a failure carries "error" and a
// success carries "value", which is null when there is nothing to report.
json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }
json success(json value = nullptr) { return {{"ok", true}, {"value", std::move(value)}}; }

// Holds its own copy of the reply function, because the script finishes after handle() has
// returned. Allocated for each eval and freed by on_eval.
struct EvalData {
  Done done;
};

void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership first, so both returns below free the record.
  std::unique_ptr<EvalData> d(static_cast<EvalData*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    d->done(failure(error ? error->message : "evaluation failed"));
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  // Parsed without exceptions: a result that has no JSON text, or whose text does not parse, is
  // answered as a null value and not as a failure.
  json parsed = text ? json::parse(text, nullptr, false) : json(nullptr);
  g_free(text);
  g_object_unref(value);
  d->done(success(parsed.is_discarded() ? json(nullptr) : parsed));
}

json window_state(NativeWindow& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(win, &x, &y);
  gtk_window_get_size(win, &width, &height);
  // Stays 0 while the window is not realized, or when it is not an X11 window.
  unsigned long xid = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(w.window); gdk && GDK_IS_X11_WINDOW(gdk))
    xid = GDK_WINDOW_XID(gdk);
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  // What the page is drawn on: see-through only while a compositor shows it.
  GdkRGBA backdrop{0, 0, 0, 1};
  if (w.view)
    webkit_web_view_get_background_color(w.view, &backdrop);
  // The maximized, minimized and focused flags are those on_state stored at the last window-state
  // event, while position, size and visibility are asked of GTK now. "focused" can therefore
  // differ from the handle's is_focused(), which asks the X server.
  return {{"label", w.label},
          {"visible", bool(gtk_widget_get_visible(w.window))},
          {"maximized", w.maximized},
          {"minimized", w.minimized},
          {"focused", w.focused},
          {"decorated", bool(gtk_window_get_decorated(win))},
          {"x", x},
          {"y", y},
          {"width", width},
          {"height", height},
          {"xid", xid},
          {"uri", uri ? uri : ""},
          {"opaque", backdrop.alpha == 1.0}};
}

// The file dialogs on screen: without a portal a native chooser shows a
// GtkFileChooserDialog of its own, which is what a person would answer.
std::vector<GtkFileChooserDialog*> open_file_dialogs() {
  std::vector<GtkFileChooserDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_FILE_CHOOSER_DIALOG(l->data));
  // Frees the list only. The dialogs are borrowed from GTK, so the result is good for use at once
  // on the main thread, not for keeping.
  g_list_free(all);
  return out;
}

json dialog_state(GtkFileChooserDialog* d) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  // Takes over a string the caller must free, and turns null into JSON null. The window title
  // below belongs to GTK and so does not go through it.
  auto text = [](char* s) {
    json v = s ? json(s) : json(nullptr);
    g_free(s);
    return v;
  };
  // Indexed by GtkFileChooserAction, so the order must stay that of the enum: open is 0, save 1,
  // select-folder 2, create-folder 3.
  static const char* const kActions[] = {"open", "save", "select-folder", "create-folder"};
  const int action = gtk_file_chooser_get_action(chooser);
  json filters = json::array();
  GSList* list = gtk_file_chooser_list_filters(chooser);
  for (GSList* l = list; l; l = l->next) {
    // name and patterns, as GTK will match them
    GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(l->data));
    const char* name = nullptr;
    GVariantIter* rules = nullptr;
    // The & in the format borrows the strings from v instead of copying them, so they must be in
    // the JSON before v is released.
    g_variant_get(v, "(&sa(us))", &name, &rules);
    json patterns = json::array();
    guint32 kind;
    const char* rule;
    // Kind 0 is a name pattern and other kinds are MIME types, which are left out. The extension
    // "png" from add_filters shows up here as "*.png" and "*.PNG".
    while (g_variant_iter_next(rules, "(u&s)", &kind, &rule))
      if (kind == 0)
        patterns.push_back(rule);
    g_variant_iter_free(rules);
    filters.push_back({{"name", name ? name : ""}, {"patterns", std::move(patterns)}});
    g_variant_unref(v);
  }
  g_slist_free(list);
  // GTK has a typed name only where the person can type one, so it is asked for in a save dialog
  // alone.
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  return {{"title", gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : ""},
          {"action", action >= 0 && action < 4 ? kActions[action] : "?"},
          {"filename", text(gtk_file_chooser_get_filename(chooser))},
          {"folder", text(gtk_file_chooser_get_current_folder(chooser))},
          {"name", save ? text(gtk_file_chooser_get_current_name(chooser)) : json(nullptr)},
          {"overwrite_confirmation", bool(gtk_file_chooser_get_do_overwrite_confirmation(chooser))},
          {"filters", std::move(filters)}};
}

// Main thread: runs one request and answers through done (now or later).
void handle(ShellApp& app, const json& req, const Done& done) {
  app.loop().require_main("a control request");
  const std::string op = req.value("op", "");
  // Looks the window up when an operation needs it; a request without a label means the window
  // "main".
  auto window = [&]() { return app.find(req.value("label", "main")); };
  if (op == "eval") {
    auto w = window();
    if (!w)
      return done(failure("no window"));
    const std::string js = req.value("js", "");
    // The script is the body of an async function: it must use return to give a value, and a
    // promise it returns is awaited. The reply comes from on_eval, so this branch returns without
    // calling done.
    webkit_web_view_call_async_javascript_function(w->view, js.c_str(),
                                                   static_cast<gssize>(js.size()), nullptr, nullptr,
                                                   nullptr, nullptr, on_eval, new EvalData{done});
    return;
  }
  if (op == "close") {
    auto w = window();
    if (!w)
      return done(failure("no window"));
    gtk_window_close(GTK_WINDOW(w->window)); // the same delete-event as the frame's button
    // Says only that closing was requested: on_delete may still keep the window if the shell holds
    // the close back.
    return done(success());
  }
  // The view goes with its window, as at the end of a window the core destroys.
  if (op == "destroy") {
    auto w = window();
    if (!w)
      return done(failure("no window"));
    // Sends no delete-event, so nothing can hold it back, and on_destroy has run by the time this
    // returns.
    gtk_widget_destroy(w->window);
    return done(success());
  }
  if (op == "windows") {
    json list = json::array();
    // A record outlives its GtkWindow, so a destroyed one must be skipped before its widget is
    // touched.
    for (const auto& w : app.windows())
      if (!w->destroyed)
        list.push_back(window_state(*w));
    return done(success(std::move(list)));
  }
  // What the web processes hold that WebKit could hand back: the memory
  // cache emptied, or the cache model changed.
  if (op == "web_memory") {
    WebKitWebContext* context = app.web().context;
    const std::string action = req.value("action", "");
    if (action == "cache_model")
      webkit_web_context_set_cache_model(context, req.value("model", "") == "document_viewer"
                                                      ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                      : WEBKIT_CACHE_MODEL_WEB_BROWSER);
    else if (action == "clear_memory_cache")
      webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context),
                                        WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                        nullptr);
    else
      return done(failure("no such action"));
    // Both actions answer with the model now in force. Clearing runs on in WebKit with no
    // callback, so this reply does not mean it has finished.
    return done(
        success(webkit_web_context_get_cache_model(context) == WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                    ? "document_viewer"
                    : "web_browser"));
  }
  if (op == "tray") {
    // No tray is a success with a null value, which a test can tell from a tray whose item list is
    // empty.
    if (!app.tray().exists())
      return done(success(nullptr));
    json items = json::array();
    for (const auto& [id, text] : app.tray().items())
      items.push_back({{"id", id}, {"text", text}});
    return done(success({{"tooltip", app.tray().spec().tooltip}, {"items", std::move(items)}}));
  }
  if (op == "tray_press") {
    return done(app.tray().activate(req.value("id", "")) ? success() : failure("no such item"));
  }
  if (op == "create_window") {
    WindowConfig cfg;
    cfg.label = req.value("label", "");
    // Falls back to the label, so the label must be read first. The url falls back to the default
    // WindowConfig brings.
    cfg.title = req.value("title", cfg.label);
    cfg.url = req.value("url", cfg.url);
    cfg.init_script = req.value("init_script", "");
    cfg.width = req.value("width", 800);
    cfg.height = req.value("height", 600);
    auto made = app.create_window(cfg);
    return done(made ? success() : failure(made.error()));
  }
  if (op == "resize") {
    auto w = window();
    if (!w)
      return done(failure("no window"));
    gtk_window_resize(GTK_WINDOW(w->window), req.value("width", 1), req.value("height", 1));
    return done(success());
  }
  if (op == "dialogs") {
    json list = json::array();
    for (auto* d : open_file_dialogs())
      list.push_back(dialog_state(d));
    return done(success(std::move(list)));
  }
  // The one open dialog: "path" chosen as a person would (the folder opened,
  // the name typed), or "response" pressed ("accept" or "cancel"). Choosing
  // settles later: poll "dialogs" until the dialog shows it.
  if (op == "dialog_choose" || op == "dialog_respond") {
    auto open = open_file_dialogs();
    // Refuses to guess between dialogs: with none or two open the answer is "0 file dialogs open"
    // or "2 file dialogs open".
    if (open.size() != 1)
      return done(failure(std::to_string(open.size()) + " file dialogs open"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open[0]);
    if (op == "dialog_choose") {
      const std::string path = req.value("path", "");
      gboolean ok;
      // A file to be saved need not exist yet, so its folder and name are set apart:
      // "/tmp/a/report.txt" becomes folder "/tmp/a" and name "report.txt". The other actions
      // select something that is already there.
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        char* dir = g_path_get_dirname(path.c_str());
        char* name = g_path_get_basename(path.c_str());
        ok = gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(dir);
        g_free(name);
      } else {
        ok = gtk_file_chooser_set_filename(chooser, path.c_str());
      }
      return done(ok ? success() : failure("the dialog refused " + path));
    }
    const std::string r = req.value("response", "");
    // GTK's own response ids are negative, so 0 is free to mean an unknown word; "ok", for
    // example, finds no button and is answered "no button for ok".
    const int id = r == "accept" ? GTK_RESPONSE_ACCEPT : r == "cancel" ? GTK_RESPONSE_CANCEL : 0;
    GtkWidget* button = id ? gtk_dialog_get_widget_for_response(GTK_DIALOG(open[0]), id) : nullptr;
    if (!button)
      return done(failure("no button for " + r));
    gtk_button_clicked(GTK_BUTTON(button)); // the dialog's own checks run as for a click
    return done(success());
  }
  done(failure("unknown op " + op));
}

// Its thread serves one connection at a time and one request at a time. It only reads, posts and
// writes; handle() does the work on the main thread, and answer() waits for it.
class SocketChannel final : public TestChannel {
public:
  SocketChannel(ShellApp& app, int listener, std::string path)
      : app_(app), listener_(listener), path_(std::move(path)) {
    if (pipe2(stop_, O_CLOEXEC) != 0)
      stop_[0] = stop_[1] = -1;
    // Started last, because serve() polls the stop pipe at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketChannel() override {
    // The byte is not read by anyone, so the pipe stays readable and each later wait_readable()
    // fails, which ends talk() and then serve().
    if (stop_[1] >= 0)
      (void)!write(stop_[1], "x", 1);
    // The thread uses the listener and the pipe, so they are closed only after it has ended. The
    // join also waits for a request in progress: its reply must be given, or the request dropped
    // by the loop, for this to return.
    thread_.join();
    ::close(listener_);
    for (int fd : stop_)
      if (fd >= 0)
        ::close(fd);
    ::unlink(path_.c_str());
  }

private:
  // Waits without a time limit for fd or the stop pipe; stopping wins when both are ready. A
  // hang-up counts as readable, so that read() returns 0 and talk() ends.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
      if (errno != EINTR)
        return false;
    return !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP));
  }

  void serve() {
    while (wait_readable(listener_)) {
      int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0)
        continue;
      talk(conn);
      ::close(conn);
    }
  }

  // Bytes after the last newline stay in buf for the next read, and several lines that arrive
  // together are answered in order.
  void talk(int conn) {
    std::string buf;
    char chunk[4096];
    while (wait_readable(conn)) {
      ssize_t n = read(conn, chunk, sizeof chunk);
      if (n <= 0)
        return;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        // Printed without indentation, and newlines inside strings are escaped, so the added one
        // marks the end of the reply. Invalid UTF-8 is replaced, where the default handler would
        // throw on this thread.
        std::string out = answer(line).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        // A socket may take only part of a long reply at a time.
        for (size_t sent = 0; sent < out.size();) {
          ssize_t w = write(conn, out.data() + sent, out.size() - sent);
          if (w <= 0)
            return;
          sent += static_cast<size_t>(w);
        }
      }
    }
  }

  json answer(const std::string& line) {
    json req = json::parse(line, nullptr, false);
    if (!req.is_object())
      return failure("a request is one JSON object");
    // Takes the first reply and ignores later ones, since a promise set twice throws. If the
    // request is dropped unanswered, its destructor gives the failure, so the waiting thread
    // wakes.
    struct Slot {
      std::promise<json> promise;
      std::atomic<bool> set{false};
      void give(json v) {
        if (!set.exchange(true))
          promise.set_value(std::move(v));
      }
      ~Slot() { give(failure("the shell has ended")); }
    };
    auto slot = std::make_shared<Slot>();
    auto future = slot->promise.get_future();
    ShellApp* app = &app_;
    app_.loop().post(
        [app, req, slot] { handle(*app, req, [slot](json v) { slot->give(std::move(v)); }); });
    // From here only the posted function and the copies of done hold the slot. A reference kept
    // here would hold off its destructor, and get() would wait forever for a request the ended
    // loop had dropped.
    slot.reset();
    return future.get();
  }

  ShellApp& app_;
  int listener_;
  std::string path_;
  // The read end, polled by wait_readable(), then the write end, used by the destructor.
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

} // namespace

// Without the variable, or with an empty one, this succeeds with a null channel; an error means
// that a socket was asked for and could not be set up.
Result<std::unique_ptr<TestChannel>> start_test_channel(ShellApp& app) {
  const char* path = std::getenv("BRENVO_GTK_CONTROL");
  if (!path || !*path)
    return std::unique_ptr<TestChannel>();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, which leaves room for the terminating zero that strcpy writes:
  // an array of 108 bytes takes a path of at most 107.
  if (std::strlen(path) >= sizeof addr.sun_path)
    return brenvo::err(std::string("control socket path too long: ") + path);
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return brenvo::err(std::string("control socket: ") + std::strerror(errno));
  ::unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    // Kept before close(), which may change errno.
    std::string cause = std::strerror(errno);
    ::close(fd);
    return brenvo::err(std::string("control socket ") + path + ": " + cause);
  }
  // The channel now owns the socket and its path, and closes and removes them when it goes.
  return std::unique_ptr<TestChannel>(std::make_unique<SocketChannel>(app, fd, path));
}

} // namespace shell::gtk

#else

namespace shell::gtk {
// Other builds get the null channel, so callers need no condition of their own.
Result<std::unique_ptr<TestChannel>> start_test_channel(ShellApp&) {
  return std::unique_ptr<TestChannel>();
}
} // namespace shell::gtk

#endif
