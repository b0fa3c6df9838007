// The web context every view shares: the page scheme (secure, CORS-enabled,
// one fixed origin), the persistent data folders and the common settings.
#include "shell/assets.h"
#include "shell/gtk/internal.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>

// Xlib last: it defines Status, which the shell's headers use as a type.
#include <gdk/gdkx.h>
#undef Status

namespace shell::gtk {

namespace {

constexpr const char* kScheme = "brenvo";
constexpr const char* kHost = "localhost";
constexpr guint kWebProcessMemoryLimitMb = 512;

std::string xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/')
    return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback;
}

void answer(WebKitURISchemeRequest* request, AssetResponse res) {
  std::string mime = res.mime.empty() ? "application/octet-stream" : res.mime;
  std::string type = mime.substr(0, mime.find(';'));
  gsize size = res.body.size();
  // The body moves into the GBytes; no copy per request.
  auto* body = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  for (const auto& [name, value] : res.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* app = static_cast<const AppContext*>(data);
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request)) || !app->assets) {
    AssetResponse missing;
    missing.status = 404;
    missing.mime = "text/plain; charset=utf-8";
    missing.body = "not found\n";
    return answer(request, std::move(missing));
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  answer(request, resolve_asset(*app->assets, app->csp, path ? path : "/"));
}

// Xvfb, Xvnc and the like offer no direct rendering: there, GPU compositing
// only adds a software GL stack (about 100 MB per view) and gains nothing.
bool display_has_direct_rendering() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return true;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int op, event, error;
  return XQueryExtension(x, "DRI3", &op, &event, &error) ||
         XQueryExtension(x, "DRI2", &op, &event, &error);
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "javascript-can-access-clipboard", TRUE,
               "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
               FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
#ifdef BRENVO_TESTING
  g_object_set(settings, "enable-developer-extras", TRUE,
               "enable-write-console-messages-to-stdout", TRUE, nullptr);
#else
  g_object_set(settings, "enable-developer-extras", FALSE, nullptr);
#endif
  return settings;
}

} // namespace

bool is_app_uri(const char* uri) {
  if (!uri)
    return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed)
    return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 &&
            g_ascii_strcasecmp(host, kHost) == 0 && g_uri_get_port(parsed) == -1 &&
            !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ok;
}

std::string app_url(const std::string& page) {
  std::string path = page;
  while (!path.empty() && path.front() == '/')
    path.erase(path.begin());
  return std::string(kGtkPageOrigin) + "/" + path;
}

std::optional<WebEnvironment> make_web_environment(const AppContext& app, const GtkOptions& options,
                                                   std::string* error) {
  const std::string id = app.identifier.empty() ? "brenvo" : app.identifier;
  std::string data = options.data_dir.empty()
                         ? xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + id + "/webkit"
                         : options.data_dir;
  std::string cache = options.cache_dir.empty()
                          ? xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + id + "/webkit"
                          : options.cache_dir;
  for (const auto& dir : {data, cache}) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }

  WebEnvironment env;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // WebKit frees what a page no longer needs (collected garbage, decoded
  // pictures, caches) only once a web process nears its limit, by default the
  // machine's memory up to 3 GB: the handbook's process then grows all
  // evening. Our pages need far less; past a third of this limit WebKit
  // starts handing memory back, and no process is ever killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  env.context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  if (!env.context) {
    *error = "WebKit gave no web context";
    return std::nullopt;
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(env.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Module scripts carry crossorigin: a scheme without CORS would refuse them.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(env.context, kScheme, serve_page,
                                         const_cast<AppContext*>(&app), nullptr);

  env.settings = make_settings();
  if (display_has_direct_rendering()) {
    env.see_through_settings = WEBKIT_SETTINGS(g_object_ref(env.settings));
  } else {
    // Without direct rendering a GL stack in software would cost each view
    // about 100 MB; only see-through pages need what it gives.
    env.see_through_settings = make_settings();
    webkit_settings_set_hardware_acceleration_policy(env.settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return env;
}

void free_web_environment(WebEnvironment& env) {
  if (env.settings)
    g_object_unref(env.settings);
  if (env.see_through_settings)
    g_object_unref(env.see_through_settings);
  if (env.context)
    g_object_unref(env.context);
  env = {};
}

} // namespace shell::gtk
