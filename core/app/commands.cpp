// The launcher's command set: every module that answers page calls
// registers here, once, before the shell starts.
#include <mutex>

#include "core/app/commands_app.h"
#include "core/app/dispatch.h"
#include "core/app/jobs.h"
#include "core/app/settings.h"
#include "core/assistant/ai_server.h"
#include "core/assistant/ask.h"
#include "core/assistant/chat_history.h"
#include "core/assistant/web_index.h"
#include "core/game/detect.h"
#include "core/game/install.h"
#include "core/game/launch.h"
#include "core/handbook/handbook.h"
#include "core/handbook/laws.h"
#include "core/handbook/memory.h"
#include "core/handbook/prefs.h"
#include "core/handbook/screenshot.h"
#include "core/handbook/window.h"
#include "core/services/donate.h"
#include "core/services/logs.h"
#include "core/services/news.h"
#include "core/services/status.h"
#include "core/services/update_check.h"

namespace brenvo {

// The registrars answer nothing here, so a name refused by the registry surfaces only through the
// status read at the end.
Status register_core_commands() {
  static std::once_flag once;
  // Threads that arrive while the first call is still registering wait here, so none reads the
  // status of a half-filled registry. A second run would have each name already added to the
  // registry refused as registered twice.
  std::call_once(once, [] {
    CommandRegistry& r = core_registry();
    register_job_commands(r);
    register_app_commands(r);
    register_settings_commands(r);
    register_prefs_commands(r);
    register_hotkey_commands(r);
    register_law_commands(r);
    register_memory_commands(r);
    register_detect_commands(r);
    register_pick_commands(r);
    register_install_job();
    register_play_job();
    register_status_commands(r);
    register_news_commands(r);
    register_donate_commands(r);
    register_logs_commands(r);
    register_update_commands(r);
    register_dirudoz_window_commands(r);
    register_ai_commands(r);
    register_ask_commands(r);
    register_chat_commands(r);
    register_web_index_commands(r);
    register_shot_commands(r);
    register_gallery_commands(r);
  });
  // Read outside the once block so that later callers get the answer too. It holds the first
  // refusal alone: with two bad names, the second shows up only after the first is gone.
  return core_registry().status();
}

} // namespace brenvo
