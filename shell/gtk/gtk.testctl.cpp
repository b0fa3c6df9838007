// Test builds only: a Unix socket (named by $BRENVO_GTK_CONTROL) through which
// a test drives the real windows: evaluate script in a view, press the close
// button, read window and tray state, press tray items, open windows. One
// JSON object per line each way.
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

json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }
json success(json value = nullptr) { return {{"ok", true}, {"value", std::move(value)}}; }

struct EvalData {
  Done done;
};

void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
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
  unsigned long xid = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(w.window); gdk && GDK_IS_X11_WINDOW(gdk))
    xid = GDK_WINDOW_XID(gdk);
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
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
          {"uri", uri ? uri : ""}};
}

// Main thread: runs one request and answers through done (now or later).
void handle(ShellApp& app, const json& req, const Done& done) {
  const std::string op = req.value("op", "");
  auto window = [&]() { return app.find(req.value("label", "main")); };
  if (op == "eval") {
    auto w = window();
    if (!w)
      return done(failure("no window"));
    const std::string js = req.value("js", "");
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
    return done(success());
  }
  if (op == "windows") {
    json list = json::array();
    for (const auto& w : app.windows())
      if (!w->destroyed)
        list.push_back(window_state(*w));
    return done(success(std::move(list)));
  }
  if (op == "tray") {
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
  done(failure("unknown op " + op));
}

class SocketChannel final : public TestChannel {
public:
  SocketChannel(ShellApp& app, int listener, std::string path)
      : app_(app), listener_(listener), path_(std::move(path)) {
    if (pipe2(stop_, O_CLOEXEC) != 0)
      stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketChannel() override {
    if (stop_[1] >= 0)
      (void)!write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    for (int fd : stop_)
      if (fd >= 0)
        ::close(fd);
    ::unlink(path_.c_str());
  }

private:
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
        std::string out = answer(line).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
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
    slot.reset();
    return future.get();
  }

  ShellApp& app_;
  int listener_;
  std::string path_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

} // namespace

Result<std::unique_ptr<TestChannel>> start_test_channel(ShellApp& app) {
  const char* path = std::getenv("BRENVO_GTK_CONTROL");
  if (!path || !*path)
    return std::unique_ptr<TestChannel>();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path)
    return brenvo::err(std::string("control socket path too long: ") + path);
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return brenvo::err(std::string("control socket: ") + std::strerror(errno));
  ::unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    std::string cause = std::strerror(errno);
    ::close(fd);
    return brenvo::err(std::string("control socket ") + path + ": " + cause);
  }
  return std::unique_ptr<TestChannel>(std::make_unique<SocketChannel>(app, fd, path));
}

} // namespace shell::gtk

#else

namespace shell::gtk {
Result<std::unique_ptr<TestChannel>> start_test_channel(ShellApp&) {
  return std::unique_ptr<TestChannel>();
}
} // namespace shell::gtk

#endif
