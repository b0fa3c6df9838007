// Settings commands.
#include "core/app/dispatch.h"
#include "core/app/settings.h"

namespace brenvo {

namespace {

// The launcher window reads the settings first thing: what a store killed
// before telling left untold is told then.
Result<std::string> settings_get(CommandContext& c) {
  if (auto notice = take_settings_notice())
    c.app.emit("app:notice", nlohmann::ordered_json(*notice));
  return settings_compact(settings_load());
}

struct SettingsSetArgs {
  nlohmann::json patch;
};

Result<std::string> settings_set_command(CommandContext& c, const SettingsSetArgs& a) {
  auto stored = settings_set(a.patch);
  if (!stored)
    return err(stored.error());
  if (auto notice = take_settings_notice())
    c.app.emit("app:notice", nlohmann::ordered_json(*notice));
  return settings_compact(*stored);
}

} // namespace

void register_settings_commands(CommandRegistry& r) {
  r.add("settings_get", RunMode::Main, settings_get);
  r.add("settings_set", RunMode::Main, settings_set_command,
        field<&SettingsSetArgs::patch>("patch", arg::any));
}

} // namespace brenvo
