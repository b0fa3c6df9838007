/*
 * Claims the single-instance guard with this start's arguments and working directory, and wraps
 * the assembly's handler so that a later start's message runs as a posted function.
 */
#include "shell/instance.h"

#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {

std::string current_dir() {
  std::string buf(4096, '\0');
  // ERANGE means the path did not fit: one of 5000 bytes fails at 4096 and fits at 8192. Any other
  // error yields an empty directory, and the claim still goes ahead.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE)
      return {};
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

} // namespace

brenvo::Result<platform::SingleInstanceOutcome>
claim_instance(const Assembly& assembly, const AppContext& context,
               const std::vector<std::string>& args, std::function<void(std::function<void()>)> post,
               std::function<App*()> current) {
  if (!assembly.second_instance)
    return platform::SingleInstanceOutcome{};
  auto on_message = [post = std::move(post), current = std::move(current),
                     handler = assembly.second_instance](std::vector<std::string> a,
                                                         std::string cwd) {
    // The app is looked up when the posted function runs, not when the message arrives, so one
    // created in between still gets it.
    post([current, handler, a = std::move(a), cwd = std::move(cwd)] {
      if (App* app = current())
        handler(*app, a, cwd);
    });
  };
  auto outcome =
      platform::single_instance_acquire(context.identifier, args, current_dir(), on_message);
  if (!outcome)
    return brenvo::err("single instance guard: " + outcome.error());
  return outcome;
}

} // namespace shell
