#include "platform/opener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/text.h"

#include "platform/linux/internal.h"
#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::function<int(const std::string&)> g_override;
std::function<int(const std::string&)> g_reveal_override;

// The test double in a slot, copied out so it runs without the lock.
using Opener = std::function<int(const std::string&)>;

Opener installed(const Opener& slot) {
  std::lock_guard lock(g_mutex);
  return slot;
}

// A file URI: every byte outside the unreserved set escaped, '/' kept.
std::string file_uri(const std::string& path) {
  std::string out = "file://";
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    out += brenvo::percent_encode(std::string_view(path).substr(start, slash - start));
    if (slash < path.size())
      out += '/';
    start = slash + 1;
  }
  return out;
}

// org.freedesktop.FileManager1.ShowItems over the session bus; false when no
// file manager answered.
bool show_items(const std::string& host) {
  auto gdbus = detail::find_on_path("gdbus");
  if (!gdbus)
    return false;
  detail::SpawnOptions o;
  o.program = *gdbus;
  o.args = {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + file_uri(host) + "']",
            ""};
  o.stdio = detail::Stdio::null;
  o.ending = detail::Ending::run_to_end;
  o.limit = std::chrono::seconds(5);
  auto r = detail::spawn(o);
  return r && r->run.status == 0;
}

} // namespace

int shell_open(const std::string& target) {
  if (auto fn = installed(g_override))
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

int shell_reveal(const std::string& file) {
  if (auto fn = installed(g_reveal_override))
    return fn(file);
  const std::string host = host_path(file);
  if (show_items(host))
    return 33;
  const auto slash = host.rfind('/');
  return shell_open(slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash));
}

void set_shell_reveal_override(std::function<int(const std::string&)> fn) {
  std::lock_guard lock(g_mutex);
  g_reveal_override = std::move(fn);
}

} // namespace platform
