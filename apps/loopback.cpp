// Development and test host: the launcher's assembly on the loopback shell.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/json_strict.h"
#include "base/files.h"
#include "core/app/main.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "shell/assets.h"
#include "shell/loopback/loopback.h"

#ifdef BRENVO_TESTING
namespace {
// The step of a stored record's store at which this host is killed.
int g_kill_step = 0;
void kill_at_step(int step) {
  if (step == g_kill_step)
    ::kill(::getpid(), SIGKILL);
}
} // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
#ifdef BRENVO_TESTING
  // Tests of what a killed store leaves stop this host at one of its steps.
  if (const char* step = std::getenv("BRENVO_TEST_STORE_KILL_STEP")) {
    g_kill_step = std::atoi(step);
    brenvo::set_store_step_hook(kill_at_step);
  }
#endif
  int code = brenvo::launcher_main(args, [] {
    shell::LoopbackOptions opts;
    opts.asset_table = &shell::embedded_assets();
    // Held to the screen the host runs beside, as the desktop's windows are.
    if (const char* display = std::getenv("DISPLAY"); display && *display)
      opts.work_area = [name = std::string(display)]() -> shell::WorkArea {
        auto area = platform::x11_work_area(name);
        return area ? shell::WorkArea{area->width, area->height} : shell::WorkArea{};
      };
#ifdef BRENVO_TESTING
    // A host started by another process (the update's new build) has no
    // stdout to read its address from; tests name a file for it instead.
    if (const char* file = std::getenv("BRENVO_LOOPBACK_URL_FILE"))
      opts.on_listening = [path = std::string(file)](const std::string& url) {
        (void)brenvo::write_file_atomic(path, "listening " + url + "\n");
      };
    // Comma-separated labels the host will not build.
    if (const char* refused = std::getenv("BRENVO_LOOPBACK_REFUSE_WINDOWS")) {
      std::string list = refused;
      for (size_t start = 0; start <= list.size();) {
        size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start)
          opts.refused_windows.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    }
#endif
    return shell::make_loopback_backend(opts);
  });
  platform::exit_process(code);
}
