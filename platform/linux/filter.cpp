// A confined program of ours run as a filter: input in, output out.
#include "platform/confine.h"
#include "platform/linux/spawn.h"

namespace platform {

// Fails only when spawn itself reports an error; how the program ended is passed on in status for
// the caller to judge.
brenvo::Result<FilterRun> run_filter(const std::string& exe, const std::vector<std::string>& args,
                                     std::string_view input, size_t output_limit,
                                     std::chrono::milliseconds limit) {
  detail::SpawnOptions o;
  o.program = exe;
  o.args = args;
  o.stdio = detail::Stdio::read;
  o.input = std::string(input);
  o.ending = detail::Ending::run_to_end;
  o.limit = limit;
  o.output_limit = output_limit;
  auto run = detail::spawn(o);
  if (!run)
    return brenvo::err(run.error());
  FilterRun f;
  f.status = run->run.status;
  f.out = std::move(run->run.out);
  f.err = std::move(run->run.err);
  if (f.err.size() > 4096)
    f.err.resize(4096);
  // Set only if out itself reached output_limit: with 10 bytes of output and a limit of 4096, a
  // cut that spawn reports is not passed on.
  f.truncated = run->truncated && f.out.size() >= output_limit;
  return f;
}

} // namespace platform
