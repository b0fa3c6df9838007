#include "platform/opener.h"

#include <cerrno>
#include <mutex>

#include "platform/linux/internal.h"
#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::function<int(const std::string&)> g_override;

} // namespace

int shell_open(const std::string& target) {
  std::function<int(const std::string&)> fn;
  {
    std::lock_guard lock(g_mutex);
    fn = g_override;
  }
  if (fn)
    return fn(target);
  // Success means the opener started, as with ShellExecute: what the desktop
  // does with the target is not waited for. A Windows-form path is mapped so
  // "open the folder" works on the drive folders too.
  auto opener = detail::find_on_path("xdg-open");
  if (!opener)
    return 2;
  int refused = 0;
  if (detail::spawn(detail::detached(*opener, {host_path(target)}), &refused))
    return 33;
  switch (refused) {
  case ENOENT:
    return 2;
  case EACCES:
    return 5;
  case ENOMEM:
    return 8;
  default:
    return 31;
  }
}

void set_shell_open_override(std::function<int(const std::string&)> fn) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(fn);
}

} // namespace platform
