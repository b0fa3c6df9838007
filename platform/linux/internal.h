// Helpers shared by the Linux platform files; not part of the platform interface.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

// An environment value that names an absolute path. Relative or empty values
// are ignored, as the XDG base-directory rules require.
inline std::optional<std::string> env_absolute(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/')
    return std::nullopt;
  return std::string(v);
}

// The first executable regular file called name in a folder of $PATH.
std::optional<std::string> find_on_path(const std::string& name);

// open_below one component at a time with O_NOFOLLOW, for kernels without
// openat2; every ".." is refused, and with same_mount every step onto
// another mount (EXDEV). The descriptor or minus the errno.
int open_below_walk(int dirfd, const std::string& rel, int flags, unsigned mode = 0,
                    bool same_mount = false);

} // namespace platform::detail
