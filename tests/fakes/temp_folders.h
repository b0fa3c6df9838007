// Points the known folders at a fresh temporary tree for one test.
#pragma once

#include <filesystem>
#include <string>

#include "fakes/subprocess.h"
#include "platform/known_folders.h"

namespace fake {

// Redirects the known-folder lookups into a new temporary directory for as long as the object
// lives, then deletes the tree. root comes first because the other paths are built from it during
// initialisation; only root is created here, the rest are just names.
struct TempFolders {
  std::string root = make_temp_dir();
  std::string config = root + "/config";
  std::string cache = root + "/cache";
  std::string pictures = root + "/pictures";
  std::string home = root + "/home";

  TempFolders() {
    // The callback holds this and reads the members at each lookup, so a test may change a path
    // later.
    platform::set_known_folder_override(
        [this](platform::KnownFolder f) -> std::optional<std::string> {
          switch (f) {
          case platform::KnownFolder::RoamingAppData:
            return config;
          case platform::KnownFolder::LocalAppData:
            return cache;
          case platform::KnownFolder::Pictures:
            return pictures;
          case platform::KnownFolder::Profile:
            return home;
          }
          return std::nullopt;
        });
  }
  ~TempFolders() {
    // The override goes first, since its callback refers to this object.
    platform::set_known_folder_override(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string data_dir() const { return config + "/BRENVO"; }
  std::string cache_dir() const { return cache + "/BRENVO"; }
};

} // namespace fake
