/*
 * Builds the per-user folder paths, reads the clock as whole Unix seconds and derives the API base
 * from the endpoint root. The clock is turned into FILETIME ticks first, so both time functions
 * share one conversion.
 */
#include "core/app/folders.h"

#include <chrono>

#include "core/app/endpoints.h"
#include "platform/known_folders.h"
#include "platform/paths.h"

namespace brenvo {

namespace {
constexpr const char* kFolderName = "BRENVO";
}

std::string app_data_dir() {
  auto base = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!base)
    return kFolderName; // relative: under the working folder
  return platform::path_join(*base, kFolderName);
}

std::string app_local_dir() {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  // The fallback must not be the data folder itself, or emptying the cache
  // would delete the settings and every other stored file.
  if (!base)
    return platform::path_join(kFolderName, "cache");
  return platform::path_join(*base, kFolderName);
}

uint64_t unix_seconds_from_filetime(uint64_t ticks) {
  // The 11644473600 seconds from 1601 to 1970, in ticks. 116444736010000000 gives 1; smaller
  // counts than this would wrap below zero, hence the test first.
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  if (ticks < kEpoch)
    return 0;
  return (ticks - kEpoch) / 10000000ULL;
}

uint64_t unix_now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // floor rounds down, so the remainder since - secs is never negative and can be cast to unsigned
  // below.
  const auto secs = floor<seconds>(since);
  if (secs.count() < 0)
    return 0;
  uint64_t ticks = (static_cast<uint64_t>(secs.count()) + 11644473600ULL) * 10000000ULL +
                   static_cast<uint64_t>(duration_cast<nanoseconds>(since - secs).count()) / 100;
  return unix_seconds_from_filetime(ticks);
}

std::string strip_trailing_slashes(std::string text) {
  // The empty test must come first: a text of slashes alone shrinks to nothing, where back() is
  // undefined.
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

std::string api_base_url() { return strip_trailing_slashes(endpoint_api_root() + "/tiskel"); }

} // namespace brenvo
