// The atomic writer's steps, for the stored-record store beside it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace brenvo::detail {

std::string folder_of(const std::string& path);

// text written and synced under a temporary name beside path, closed; the
// name is set on success. 0 or the errno, with nothing left behind.
int stage(const std::string& path, std::string_view text, mode_t mode, struct stat* written,
          std::string& tmp);

// Renames the staged file over path; on failure it is removed. 0 or the errno.
int rename_staged(const std::string& tmp, const std::string& path);

} // namespace brenvo::detail
