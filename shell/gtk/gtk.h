// The desktop shell: GTK 3 windows with WebKitGTK web views, the tray and the
// native dialogs. The shipped program runs on it; nothing of GTK or WebKit
// shows through this header.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"

namespace shell {

struct GtkOptions {
  // Where the web views keep local storage and the like, and their cache.
  // Empty: "<identifier>/webkit" under $XDG_DATA_HOME (~/.local/share) and
  // under $XDG_CACHE_HOME (~/.cache).
  std::string data_dir;
  std::string cache_dir;
};

// Every page comes from this one origin: a fixed origin keeps local storage
// across restarts.
inline constexpr const char* kGtkPageOrigin = "brenvo://localhost";

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options);

} // namespace shell
