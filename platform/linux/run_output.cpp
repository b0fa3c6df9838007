/*
 * Turns a program, its arguments and a time limit into one spawn request, passing back either its
 * error or the finished run.
 */
#include "platform/run_output.h"

#include "platform/linux/spawn.h"

namespace platform {

brenvo::Result<RunOutput> run_and_read(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
  detail::SpawnOptions o;
  o.program = program;
  o.search_path = true;
  o.args = args;
  o.stdio = detail::Stdio::read;
  o.ending = detail::Ending::run_to_end;
  o.limit = limit;
  auto run = detail::spawn(o);
  if (!run)
    return brenvo::err(run.error());
  // A member of a local isn't moved implicitly on return, so without std::move the output would be
  // copied.
  return std::move(run->run);
}

} // namespace platform
