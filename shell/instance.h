// The single-instance step both backends take before they open anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "shell/shell.h"

namespace shell {

// Without a second-instance handler in the assembly: no guard, nothing
// forwarded. Otherwise either forwarded (another instance got args; end
// with 0) or the guard, whose messages reach the handler through post on the
// shell's loop, with the app current() gives (none yet: dropped).
brenvo::Result<platform::SingleInstanceOutcome>
claim_instance(const Assembly& assembly, const AppContext& context,
               const std::vector<std::string>& args, std::function<void(std::function<void()>)> post,
               std::function<App*()> current);

} // namespace shell
