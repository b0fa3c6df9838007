// The launcher's per-user folders and small shared helpers.
#pragma once

#include <cstdint>
#include <string>

namespace brenvo {

// RoamingAppData joined with "BRENVO"; "BRENVO" under "." when the known
// folder is unavailable. Creates nothing.
std::string app_data_dir();

// LocalAppData joined with "BRENVO", the cache. Its fallback is a folder of
// its own inside the data folder's, so the two never coincide.
std::string app_local_dir();

// Whole Unix seconds from a FILETIME count (100 ns ticks since 1601); 0 before 1970.
uint64_t unix_seconds_from_filetime(uint64_t ticks);
uint64_t unix_now();

// The launcher API base with every trailing '/' removed.
std::string api_base_url();
std::string strip_trailing_slashes(std::string text);

} // namespace brenvo
