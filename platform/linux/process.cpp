#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

int current_pid() { return static_cast<int>(::getpid()); }

brenvo::Result<std::string> current_exe() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      return brenvo::err(sys_error_text(errno));
    if (static_cast<size_t>(n) < buf.size())
      return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

brenvo::Status spawn_detached(const std::string& exe, const std::vector<std::string>& args) {
  // The core may hand over a Windows-form path; a host path passes unchanged.
  detail::SpawnOptions o = detail::detached(host_path(exe), args);
  o.wine = detail::Wine::required;
  auto started = detail::spawn(o);
  if (!started)
    return brenvo::err(started.error());
  return {};
}

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

} // namespace platform
