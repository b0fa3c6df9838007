// The shell "open" action (xdg-open), never through a shell.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Shell-execute convention: a value above 32 on success; otherwise 2 (file not
// found), 5 (access denied), 8 (out of memory) or 31 (no association/other).
int shell_open(const std::string& target);

void set_shell_open_override(std::function<int(const std::string&)> fn);

// The file manager showing a file selected (explorer "/select,"): the
// desktop's FileManager1 service, else the opener on the file's folder.
// Codes as for shell_open.
int shell_reveal(const std::string& file);

void set_shell_reveal_override(std::function<int(const std::string&)> fn);

} // namespace platform
