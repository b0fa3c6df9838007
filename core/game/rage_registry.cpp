// The values the client reads when it starts. Each write opens the key itself
// and keeps what was written before a failure: the client copes with a
// partial set better than the launcher could undo one.
#include "core/game/rage_registry.h"

namespace brenvo {

namespace {

constexpr const char* kRageKey = "Software\\RAGE-MP";

// The platform text for the client's "type" value; none for the other sources.
std::optional<std::string> platform_text(const std::optional<std::string>& source) {
  if (source == "steam" || source == "epic")
    return source;
  return std::nullopt;
}

} // namespace

Result<platform::RegKey> open_ragemp_registry_key() {
  auto key =
      platform::reg_create_key(platform::RegRoot::CurrentUser, kRageKey, platform::kRegAllAccess);
  if (!key)
    return err(key.error.text);
  return *key.value;
}

Status write_rage_paths(const std::string& gta, const std::string& rage,
                        const std::optional<std::string>& source) {
  auto key = open_ragemp_registry_key();
  if (!key)
    return err("Не удалось открыть ветку RAGE-MP: " + key.error());
  if (auto w = platform::reg_set_text(*key, "game_v_path", gta); !w)
    return err("Не удалось записать путь к игре: " + w.error.text);
  if (auto w = platform::reg_set_text(*key, "rage_path", rage); !w)
    return err("Не удалось записать путь к RAGE MP: " + w.error.text);
  if (auto type = platform_text(source)) {
    auto current = platform::reg_read_text(*key, "type");
    // A platform the player or the client set is theirs to keep.
    if (!current || current->empty())
      (void)platform::reg_set_text(*key, "type", *type);
  }
  return {};
}

Status write_rage_launch_values(const std::string& host, uint16_t port) {
  auto key = open_ragemp_registry_key();
  if (!key)
    return err("Не удалось открыть ветку RAGE-MP: " + key.error());
  const std::pair<const char*, std::string> values[] = {
      {"launch.type", "connect"},
      {"launch.ip", host},
      {"launch.port", std::to_string(port)},
      {"launch.password", ""},
  };
  for (const auto& [name, text] : values) {
    if (auto w = platform::reg_set_text(*key, name, text); !w)
      return err("Не удалось записать адрес сервера: " + w.error.text);
  }
  return {};
}

} // namespace brenvo
