// The self-update swap and the installed-build record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

// "Launcher.exe" -> "Launcher.exe.bak": ".bak" goes after the whole file name.
std::string backup_path(const std::string& path);

// The downloaded build's file name, beside the running executable.
inline constexpr const char* kUpdateDownloadName = "BRENVO-update.exe";

struct UpdateArgs {
  std::string from, to;
};

// The update-mode arguments of a full argv whose element 1 is "--apply-update":
// "--from X" and "--to Y" anywhere after it, the last occurrence winning; a
// flag without a following argument is ignored. None unless both are given.
std::optional<UpdateArgs> parse_update_args(const std::vector<std::string>& args);

// The file operations of the swap, so its retry and recovery paths can be
// driven by tests. The int results are 0 or an errno value.
struct UpdateFs {
  std::function<bool(const std::string&)> is_regular_file;
  std::function<bool(const std::string&)> exists;
  std::function<int(const std::string&)> remove;
  std::function<int(const std::string& from, const std::string& to)> rename;
  // A second name for the file at from; never replaces what stands at to.
  std::function<int(const std::string& from, const std::string& to)> link;
  // Copies the file's bytes and permission bits to `to`, replacing it.
  std::function<int(const std::string& from, const std::string& to)> copy_file;
  // A copy of the file at from at to, where nothing may stand yet (EEXIST
  // then, and nothing is replaced): only a regular file reached by no link,
  // and with `sha256` only bytes of that digest (EBADMSG otherwise). Staged
  // beside to under a name of its own, so copies at once never mix.
  std::function<int(const std::string& from, const std::string& to,
                    const std::optional<std::string>& sha256)>
      copy_new;
  // The checksum the installed-build record names; none without a record.
  std::function<std::optional<std::string>()> installed_sha256;
  // Starts the program without arguments, detached; failures are ignored.
  std::function<void(const std::string&)> spawn;
  std::function<void()> sleep_1s;
};

UpdateFs real_update_fs();

// Moves the downloaded build `from` onto the launcher `to` (the old one kept
// at backup_path(to)) and starts it. The target is never absent: the old
// build first gets the backup's name as a second name (a copy where the file
// system has none), then the new build replaces it in one rename. Up to 90
// attempts one second apart; when every attempt fails the old launcher is
// started instead. Reports nothing.
void apply_update(const std::string& from, const std::string& to);
void apply_update_with(const UpdateFs& fs, const std::string& from, const std::string& to);

// At a normal start of the launcher running from exe: where nothing stands
// at the launcher's name (an update of an older build cut off between its
// two renames left the old build at the backup name), the downloaded build
// beside it is put there when it is the one the installed-build record
// names, else the running build itself. Neither replaces a launcher that
// appeared meanwhile (another start doing the same). The launcher's name is
// exe's, or exe's without ".bak" when it runs from the backup.
void repair_update_target(const UpdateFs& fs, const std::string& exe);

// The installed-build record in "installed.json" of the data folder.
struct Installed {
  std::string version;
  std::string sha256;
};

std::string installed_path();
// None when the file is missing, unreadable or not exactly such a record.
std::optional<Installed> installed_read();
// Stores both texts trimmed of white space, sha256 lower-cased; reports nothing.
void installed_write(const std::string& version, const std::string& sha256);

} // namespace brenvo
