#include "platform/clock.h"

namespace platform {

std::tm local_time(std::time_t t) {
  std::tm out{};
  // The reentrant form: stamps are taken on several threads.
  localtime_r(&t, &out);
  return out;
}

} // namespace platform
