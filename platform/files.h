// Whole-file replacement that a crash or a full disk can never leave half
// written: readers see the old text or the new one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes text to a temporary file beside path (with mode when given, else
// path's mode when it exists, else 0644), fsyncs it and renames it over path. Returns 0 or the
// errno of the step that failed; the temporary file never stays behind.
// written, when given, gets the new file's status (a rename keeps it).
int replace_file(const std::string& path, std::string_view text, struct stat* written = nullptr,
                 std::optional<unsigned> mode = std::nullopt);

} // namespace platform
