#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace brenvo {

Result<std::string> random_token() {
  char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      // Only a signal is worth another try; anything else would fail again.
      if (errno == EINTR)
        continue;
      return err(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return hex_lower({raw, sizeof raw});
}

} // namespace brenvo
