// The fixed description of the application the shell needs before its loop
// starts: identity, the window "main", the page policy, the icon, the grants
// of the shell's built-in commands and the embedded pages.
#pragma once

#include <string>

#include "shell/assets.h"
#include "shell/shell.h"

namespace brenvo {

// The labels every grant names, in this order.
inline constexpr const char* kGrantedWindows[] = {"main", "dirudoz", "dirudoz-shot"};

// Built from build-time values only; assets must outlive the context.
shell::AppContext build_app_context(const shell::AssetTable& assets);

// The six-directive policy of every page, host names from the build settings.
std::string app_csp();

// The default window icon, 32 x 32 RGBA, decoded from icons/32x32.png at build time.
shell::WindowIcon default_window_icon();

} // namespace brenvo
