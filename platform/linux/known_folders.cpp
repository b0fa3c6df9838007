/*
 * Resolves a user folder from environment variables and, for pictures, from the desktop's
 * user-dirs.dirs file. known_folder hands the question to an installed override or else to
 * real_known_folder; an override that answers nullopt is final, with no second try. Paths are
 * built from text alone, so a returned folder may not exist yet.
 */
#include "platform/known_folders.h"

#include <mutex>

#include "base/files.h"
#include "platform/linux/internal.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::function<std::optional<std::string>(KnownFolder)> g_override;

std::optional<std::string> config_home() {
  if (auto v = detail::env_absolute("XDG_CONFIG_HOME"))
    return v;
  if (auto home = detail::env_absolute("HOME"))
    return *home + "/.config";
  return std::nullopt;
}

std::optional<std::string> pictures_dir() {
  auto home = detail::env_absolute("HOME");
  if (auto config = config_home()) {
    // Without HOME the empty string goes in, so "$HOME/..." entries are passed over while absolute
    // ones still count.
    if (auto text = brenvo::read_file_text(*config + "/user-dirs.dirs"))
      if (auto dir = parse_user_dir(*text, "XDG_PICTURES_DIR", home.value_or("")))
        return dir;
  }
  if (home)
    return *home + "/Pictures";
  return std::nullopt;
}

std::optional<std::string> real_known_folder(KnownFolder which) {
  switch (which) {
  case KnownFolder::RoamingAppData:
    return config_home();
  case KnownFolder::LocalAppData:
    if (auto v = detail::env_absolute("XDG_CACHE_HOME"))
      return v;
    if (auto home = detail::env_absolute("HOME"))
      return *home + "/.cache";
    return std::nullopt;
  case KnownFolder::Pictures:
    return pictures_dir();
  case KnownFolder::Profile:
    return detail::env_absolute("HOME");
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> known_folder(KnownFolder which) {
  std::function<std::optional<std::string>(KnownFolder)> fn;
  {
    std::lock_guard lock(g_mutex);
    // Copied out so the override runs without the lock and may itself call back into these
    // functions.
    fn = g_override;
  }
  return fn ? fn(which) : real_known_folder(which);
}

void set_known_folder_override(std::function<std::optional<std::string>(KnownFolder)> fn) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(fn);
}

// The file is written by xdg-user-dirs-update and meant to be sourced by a
// shell, but only two forms are defined: KEY="$HOME/rel" and KEY="/abs".
// Anything else is ignored; the last valid assignment wins, as in a shell.
std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          const std::string& home) {
  std::optional<std::string> found;
  size_t pos = 0;
  // With <= the text after the last newline gets its turn even when empty; pos then becomes size +
  // 1 and the loop ends.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    size_t i = 0;
    auto skip_blanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    };
    skip_blanks();
    // Only a prefix test: a longer key such as XDG_PICTURES_DIR2 passes here and fails at the '='
    // check.
    if (line.substr(i, key.size()) != key)
      continue;
    i += key.size();
    skip_blanks();
    if (i >= line.size() || line[i] != '=')
      continue;
    ++i;
    skip_blanks();
    if (i >= line.size() || line[i] != '"')
      continue;
    ++i;

    std::string value;
    // The character after $HOME must end the name, so "$HOMER/x" is not expanded and the line is
    // ignored.
    if (line.substr(i, 5) == "$HOME" &&
        (i + 5 == line.size() || line[i + 5] == '/' || line[i + 5] == '"')) {
      if (home.empty())
        continue;
      value = home;
      i += 5;
    } else if (i >= line.size() || line[i] != '/') {
      continue;
    }
    bool closed = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // A backslash takes the next character literally, so \" does not close the value.
      if (c == '\\' && i + 1 < line.size())
        c = line[++i];
      value += c;
    }
    if (!closed)
      continue;
    // With home /home/u, "$HOME/Pics/" becomes /home/u/Pics; a lone "/" stays.
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    found = std::move(value);
  }
  return found;
}

} // namespace platform
