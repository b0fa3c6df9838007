// The atomic writer's steps, for the stored-record store beside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo::detail {

std::string folder_of(const std::string& path);

// text written and synced under a temporary name beside path, closed; the
// name is set on success. 0 or the errno, with nothing left behind.
int stage(const std::string& path, std::string_view text, mode_t mode, struct stat* written,
          std::string& tmp);

// Renames the staged file over path; on failure it is removed. 0 or the errno.
int rename_staged(const std::string& tmp, const std::string& path);

// The writer's pid when entry is NAME.tmp-PID-N for one of names (a file
// name in a folder, or a whole path with names whole paths); none otherwise.
std::optional<pid_t> temporary_writer(std::string_view entry,
                                      const std::vector<std::string>& names);

} // namespace brenvo::detail
