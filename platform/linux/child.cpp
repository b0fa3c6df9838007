// Children the caller waits for (the client's setup program and the like).
#include "platform/linux/spawn.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

namespace {

// Our session, folder, environment and standard handles; the drives we see.
detail::SpawnOptions waited_options() {
  detail::SpawnOptions o;
  o.env = {{"BRENVO_SYSTEM_ROOT", system_root()}};
  o.wine = detail::Wine::when_installed;
  o.ending = detail::Ending::returned;
  return o;
}

brenvo::Result<Child> start(const detail::SpawnOptions& o) {
  auto started = detail::spawn(o);
  if (!started)
    return brenvo::err(started.error());
  return Child{started->pid};
}

} // namespace

brenvo::Result<Child> start_child(const std::string& exe, const std::vector<std::string>& args) {
  detail::SpawnOptions o = waited_options();
  o.program = host_path(exe);
  o.args = args;
  return start(o);
}

brenvo::Result<Child> start_child_fd(int fd, const std::string& name,
                                     const std::vector<std::string>& args) {
  detail::SpawnOptions o = waited_options();
  o.program = name;
  o.program_fd = fd;
  o.args = args;
  return start(o);
}

brenvo::Result<int> wait_child(const Child& child) { return detail::wait_exit(child.pid); }

} // namespace platform
