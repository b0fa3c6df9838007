// The screenshot gallery: the base folder and its category folders, and the
// commands that show, copy and remove the filed shots.
#include "base/text.h"
#include "core/handbook/prefs.h"
#include "core/handbook/screenshot.h"

namespace brenvo {

std::string shots_base_dir(const std::string& base_path) {
  const std::string_view trimmed = trim_ws(base_path);
  return trimmed.empty() ? default_shots_dir() : std::string(trimmed);
}

} // namespace brenvo
