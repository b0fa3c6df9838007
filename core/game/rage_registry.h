// The client's own registry key, HKEY_CURRENT_USER "Software\RAGE-MP": the
// folders and platform it starts with, and the server it joins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/registry.h"

namespace brenvo {

// Creates or opens the key with full access; the error is the registry's text.
Result<platform::RegKey> open_ragemp_registry_key();

// "game_v_path" and "rage_path" (REG_SZ), then "type" = "steam" / "epic" for
// those sources only, and only when the current "type" is missing, not text
// or empty (a failed "type" write is ignored). Errors: "Не удалось открыть
// ветку RAGE-MP: ", "Не удалось записать путь к игре: ", "Не удалось записать
// путь к RAGE MP: " followed by the registry's text. Nothing is rolled back.
Status write_rage_paths(const std::string& gta, const std::string& rage,
                        const std::optional<std::string>& source);

// "launch.type" = "connect", "launch.ip" = host, "launch.port" = decimal port,
// "launch.password" = "", in that order, stopping at the first failure with
// "Не удалось записать адрес сервера: " and its text.
Status write_rage_launch_values(const std::string& host, uint16_t port);

} // namespace brenvo
