// Baseline for the desktop shell: a bare WebKitGTK window of the launcher's
// size loading the built page from files, nothing else. Prints
// "paint EPOCH_MS" once the page's first contentful paint is known, then runs
// until killed so that its memory can be read.
//
// With CONTROL_SOCKET it also answers there as the test build's shell does
// (one JSON line each way, one connection at a time, each request run on the
// main loop): "windows", "eval" {js}, and "hand" {file, show, after_ms},
// which builds off the main thread the script a page answer of that file as
// a data URL would be, and hands it to the view after after_ms on the main
// loop; with show, the page shows the picture as an image at that address
// and keeps the wall-clock time it had it decoded in window.__shownAt.
// What the main thread is held for handing a script of that size over, and
// for showing it so, is then measured by the same client as the shell's.
//   bench_webkit_bare DIST_DIR [CONTROL_SOCKET]
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kProbe =
    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
    "return p ? performance.timeOrigin + p.startTime : null;";

void probe(WebKitWebView* view);

void on_probe(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr);
  if (v && jsc_value_is_number(v)) {
    std::printf("paint %.3f\n", jsc_value_to_double(v));
    std::fflush(stdout);
    g_object_unref(v);
    return;
  }
  if (v)
    g_object_unref(v);
  g_timeout_add(
      5,
      [](gpointer p) {
        probe(WEBKIT_WEB_VIEW(p));
        return G_SOURCE_REMOVE;
      },
      view);
}

void probe(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_probe, nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED)
    probe(view);
}

// The same rule as the shell: no GPU compositing where the display has no
// direct rendering (Xvfb), so both sides pay the same.
bool direct_rendering() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display))
    return true;
  int op, ev, err;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  return XQueryExtension(x, "DRI3", &op, &ev, &err) || XQueryExtension(x, "DRI2", &op, &ev, &err);
}

using json = nlohmann::json;
using Done = std::function<void(json)>;

WebKitWebView* g_view = nullptr;

// Runs fn on the main loop at the shell's priority for posted work.
void post(std::function<void()> fn, unsigned after_ms = 0) {
  auto* box = new std::function<void()>(std::move(fn));
  auto run = [](gpointer p) -> gboolean {
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
    (*f)();
    return G_SOURCE_REMOVE;
  };
  if (after_ms)
    g_timeout_add_full(G_PRIORITY_DEFAULT, after_ms, run, box, nullptr);
  else
    g_idle_add_full(G_PRIORITY_DEFAULT, run, box, nullptr);
}

void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, &error);
  if (!v) {
    (*done)({{"ok", false}, {"error", error ? error->message : "evaluation failed"}});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_json(v, 0);
  json parsed = text ? json::parse(text, nullptr, false) : json(nullptr);
  g_free(text);
  g_object_unref(v);
  (*done)({{"ok", true}, {"value", parsed.is_discarded() ? json(nullptr) : parsed}});
}

// The script a page answer of FILE as a data URL is handed over as: the
// frame {"ok":true,"value":"data:..."} as a string literal in a call. With
// show, the page then shows the picture as an image at that address.
std::string answer_script(const std::string& file, bool show) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string frame = "{\"ok\":true,\"value\":\"data:image/png;base64,";
  frame += b64;
  frame += "\"}";
  g_free(b64);
  const std::string literal = json(std::move(frame)).dump();
  if (!show)
    return "history.replaceState(null, '', '#handed'); window.__answer && window.__answer(\"1\"," +
           literal + ");";
  // Shown once decoded, as the full view's picture is; the time it is, for
  // the client to set beside the time it asked.
  return "(function (frame) { const i = new Image(); i.className = 'handed';"
         " const shown = () => { window.__shownAt = Date.now();"
         " history.replaceState(null, '', '#shown'); };"
         " i.src = JSON.parse(frame).value; i.decode().then(shown, shown);"
         " document.body.appendChild(i); })(" +
         literal + ");";
}

// Main thread: one request, answered through done now or later.
void handle(const json& req, const Done& done) {
  const std::string op = req.value("op", "");
  if (op == "windows") {
    int w = 0, h = 0;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(g_view));
    gtk_window_get_size(GTK_WINDOW(top), &w, &h);
    const char* uri = webkit_web_view_get_uri(g_view);
    return done({{"ok", true},
                 {"value", json::array({{{"label", "main"},
                                         {"visible", bool(gtk_widget_get_visible(top))},
                                         {"width", w},
                                         {"height", h},
                                         {"uri", uri ? uri : ""}}})}});
  }
  if (op == "eval") {
    const std::string js = req.value("js", "");
    webkit_web_view_call_async_javascript_function(g_view, js.c_str(), js.size(), nullptr, nullptr,
                                                   nullptr, nullptr, on_eval, new Done(done));
    return;
  }
  done({{"ok", false}, {"error", "unknown op " + op}});
}

void write_all(int fd, const std::string& s) {
  for (size_t sent = 0; sent < s.size();) {
    ssize_t n = write(fd, s.data() + sent, s.size() - sent);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

json answer(const std::string& line) {
  json req = json::parse(line, nullptr, false);
  if (!req.is_object())
    return {{"ok", false}, {"error", "a request is one JSON object"}};
  if (req.value("op", "") == "hand") {
    // Built here, off the main loop, as the shell builds a page answer.
    auto script = std::make_shared<std::string>(
        answer_script(req.value("file", ""), req.value("show", false)));
    const size_t size = script->size();
    post(
        [script] {
          webkit_web_view_evaluate_javascript(g_view, script->c_str(), script->size(), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        },
        req.value("after_ms", 30u));
    return {{"ok", true}, {"value", size}};
  }
  auto promise = std::make_shared<std::promise<json>>();
  auto future = promise->get_future();
  post([req, promise] { handle(req, [promise](json v) { promise->set_value(std::move(v)); }); });
  return future.get();
}

void serve(int listener) {
  for (;;) {
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
      continue;
    std::string buf;
    char chunk[65536];
    for (ssize_t n; (n = read(conn, chunk, sizeof chunk)) > 0;) {
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        const std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        write_all(conn, answer(line).dump() + "\n");
      }
    }
    close(conn);
  }
}

bool start_control(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path)
    return false;
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 4) != 0)
    return false;
  std::thread(serve, fd).detach();
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIST_DIR [CONTROL_SOCKET]\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitSettings* settings = webkit_settings_new();
  // Module scripts with crossorigin need this from file:// pages.
  g_object_set(settings, "allow-file-access-from-file-urls", TRUE, nullptr);
  if (!direct_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_view = WEBKIT_WEB_VIEW(view);
  if (argc == 3 && !start_control(argv[2])) {
    std::fprintf(stderr, "control socket %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri((std::string(argv[1]) + "/index.html").c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
