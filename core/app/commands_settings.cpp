// Settings commands and the handbook preferences read.
#include "core/app/dispatch.h"
#include "core/handbook/prefs.h"
#include "core/app/settings.h"

namespace brenvo {

void register_settings_commands() {
  register_command("settings_get", {false, [](CommandContext&) -> Result<std::string> {
                                      return settings_compact(settings_load());
                                    }});
  register_command("settings_set", {false, [](CommandContext& c) -> Result<std::string> {
                                      auto patch = c.args.any("patch");
                                      if (!patch)
                                        return err(patch.error());
                                      auto stored = settings_set(*patch);
                                      if (!stored)
                                        return err(stored.error());
                                      return settings_compact(*stored);
                                    }});
  register_command("dirudoz_prefs", {false, [](CommandContext&) -> Result<std::string> {
                                       return prefs_compact(prefs_load());
                                     }});
}

} // namespace brenvo
