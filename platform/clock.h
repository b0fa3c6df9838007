// Local wall-clock time, as the system's time zone gives it.
#pragma once

#include <ctime>

namespace platform {

// t broken down in the local time zone.
std::tm local_time(std::time_t t);

} // namespace platform
