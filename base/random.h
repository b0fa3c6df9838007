// Secrets from the kernel's random pool.
#pragma once

#include <string>

#include "base/result.h"

namespace brenvo {

// 128 random bits from getrandom, as 32 lowercase hex digits; an error when
// the pool cannot give them (never a weaker token).
Result<std::string> random_token();

} // namespace brenvo
