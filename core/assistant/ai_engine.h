// The model engine: an unpacked build found, or its archive downloaded,
// checked against the build's digest and unpacked whole.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/assistant/ai_config.h"
#include "shell/shell.h"

namespace brenvo {

// ai_dir + "bin" + ("b10442-" + build) and ai_dir + "llama-b10442-" + build + ".zip".
std::string engine_folder(const std::string& build);
std::string engine_archive(const std::string& build);

// "llama-server.exe" (ASCII case ignored) in folder or below, depth first in
// listing order; depth 4 reaches three folder levels down. Links are not followed.
std::optional<std::string> find_server_exe(const std::string& folder, int depth);

// Unpacks into a fresh sibling of folder and renames it into place only when
// every entry is written, so a broken unpack leaves no engine that looks
// whole. Entries that would leave the folder and links are skipped; files
// are written as regular files, executable when the archive says so, and
// the server program always.
Status unpack_engine(const std::string& archive, const std::string& folder);

// The server program of a build: found, or downloaded, checked and unpacked.
Result<std::string> ai_engine_fetch(shell::App& app, const AiConfig& c, const std::string& build,
                                    const std::string& address);

} // namespace brenvo
