/*
 * Maps Windows-form paths onto folders of the host. host_path turns a drive letter into a drive_x
 * folder under system_root, which takes the first source that applies: the override,
 * BRENVO_SYSTEM_ROOT, XDG_DATA_HOME, then the home folder. The root is worked out on each call, so
 * a changed override or variable shows in the next path.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/linux/internal.h"

namespace platform {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive_prefix(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

std::string home_or_passwd() {
  if (auto home = detail::env_absolute("HOME"))
    return *home;
  // Services started without HOME still have a passwd entry.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed size to suggest.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with found left null. pw_dir points into buf, so it is
  // returned as a copy.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// ---- Test override of the system root ----
std::mutex g_root_override_mu;
std::optional<std::string> g_root_override;

std::optional<std::string> root_override() {
  std::lock_guard<std::mutex> lock(g_root_override_mu);
  return g_root_override;
}

} // namespace

void set_system_root_override(std::optional<std::string> root) {
  std::lock_guard<std::mutex> lock(g_root_override_mu);
  g_root_override = std::move(root);
}

std::string system_root() {
  std::string root;
  if (auto forced = root_override()) {
    root = *forced;
  } else if (const char* v = std::getenv("BRENVO_SYSTEM_ROOT"); v && *v) {
    root = v;
  } else if (auto data = detail::env_absolute("XDG_DATA_HOME")) {
    root = *data + "/brenvo/system";
  } else if (std::string home = home_or_passwd(); !home.empty()) {
    root = home + "/.local/share/brenvo/system";
  } else {
    // No home at all: keep the drives beside the working folder rather than
    // in a shared place such as /tmp.
    root = "brenvo/system";
  }
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root;
}

std::string host_path(std::string_view text) {
  // "C:" and "C:\x" are mapped; "C:x", relative to a drive's current folder, passes unchanged.
  if (!has_drive_prefix(text) || (text.size() > 2 && text[2] != '\\' && text[2] != '/'))
    return std::string(text);
  char letter = text[0];
  if (letter >= 'A' && letter <= 'Z')
    letter = static_cast<char>(letter - 'A' + 'a');
  // With root /r, "C:\Users\a" becomes /r/drive_c/Users/a.
  std::string out = system_root();
  if (out != "/")
    out += '/';
  out += "drive_";
  out += letter;
  for (char c : text.substr(2))
    out += c == '\\' ? '/' : c;
  return out;
}

std::string path_join(std::string_view base, std::string_view name) {
  if (base.empty())
    return std::string(name);
  // The base decides the separator: "C:/x" and "y" give "C:/x\y", which host_path still maps.
  bool windows = has_drive_prefix(base) || base.find('\\') != std::string_view::npos;
  std::string out(base);
  if (out.back() != '/' && out.back() != '\\')
    out += windows ? '\\' : '/';
  out += name;
  return out;
}

} // namespace platform
