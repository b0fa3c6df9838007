// Token elevation and the "runas" restart.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform {

// As under Wine, a program runs with an administrator token: true unless
// BRENVO_UNELEVATED=1.
bool is_elevated();

// Starts exe elevated with the parameter text (absent: no parameters at all).
// On Linux the request is refused, so the caller carries on unelevated.
brenvo::Status runas(const std::string& exe, const std::optional<std::string>& params);

// Test doubles.
void set_elevated_override(std::optional<bool> value);
void set_runas_override(
    std::function<brenvo::Status(const std::string&, const std::optional<std::string>&)> fn);

} // namespace platform
