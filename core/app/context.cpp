// The application context: everything here is fixed when the program is built.
#include "core/app/context.h"

#include "brenvo/build_config.h"

namespace brenvo {

namespace {

struct Builtin {
  const char* area;
  const char* name;
};

// The shell's built-in commands a page of ours may call, in key order. The
// ask, confirm and message dialogs are not among them: pages never get them.
constexpr Builtin kGranted[] = {
    {"dialog", "open"},
    {"dialog", "save"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"webview", "create_webview_window"},
    {"window", "hide"},
    {"window", "set_always_on_top"},
    {"window", "set_focus"},
    {"window", "show"},
    {"window", "start_dragging"},
    {"window", "unminimize"},
};

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = build::kProductName;
  w.width = w.min_width = 1400;
  w.height = w.min_height = 800;
  w.center = true;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  return w;
}

std::vector<shell::PermissionGrant> grants() {
  std::vector<shell::PermissionGrant> out;
  for (const auto& b : kGranted) {
    shell::PermissionGrant g;
    g.area = b.area;
    g.name = b.name;
    g.windows.assign(std::begin(kGrantedWindows), std::end(kGrantedWindows));
    g.local_only = true;
    out.push_back(std::move(g));
  }
  return out;
}

} // namespace

std::string app_csp() {
  const std::string api = std::string("https://") + build::kApiHost;
  std::string tg_media;
  for (const char* domain : build::kTelegramMediaDomains)
    tg_media += std::string(" https://*.") + domain;
  return "default-src 'self'; img-src 'self' data: " + api + tg_media + " https://" +
         build::kTelegramWebHost + "; media-src 'self' blob: mediastream: " + api + tg_media +
         "; connect-src 'self' https: wss: http://127.0.0.1:*; style-src 'self' 'unsafe-inline'"
         "; font-src 'self' data:";
}

shell::AppContext build_app_context(const shell::AssetTable& assets) {
  shell::AppContext ctx;
  ctx.product_name = build::kProductName;
  ctx.version = build::kVersion;
  ctx.identifier = build::kAppId;
  ctx.windows.push_back(main_window());
  ctx.csp = app_csp();
  ctx.grants = grants();
  ctx.assets = &assets;
  ctx.icon = default_window_icon();
  return ctx;
}

} // namespace brenvo
