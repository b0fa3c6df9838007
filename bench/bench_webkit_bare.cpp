// Baseline for the desktop shell: a bare WebKitGTK window of the launcher's
// size loading the built page from files, nothing else. Prints
// "paint EPOCH_MS" once the page's first contentful paint is known, then runs
// until killed so that its memory can be read.
//   bench_webkit_bare DIST_DIR
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIST_DIR\n", argv[0]);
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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri((std::string(argv[1]) + "/index.html").c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
