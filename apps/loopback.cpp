// Development and test host: the launcher's assembly on the loopback shell.
#include <cstdlib>

#include "base/json_strict.h"
#include "base/files.h"
#include "core/app/main.h"
#include "platform/process.h"
#include "shell/assets.h"
#include "shell/loopback/loopback.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code = brenvo::launcher_main(args, [] {
    shell::LoopbackOptions opts;
    opts.asset_table = &shell::embedded_assets();
#ifdef BRENVO_TESTING
    // A host started by another process (the update's new build) has no
    // stdout to read its address from; tests name a file for it instead.
    if (const char* file = std::getenv("BRENVO_LOOPBACK_URL_FILE"))
      opts.on_listening = [path = std::string(file)](const std::string& url) {
        (void)brenvo::write_file_atomic(path, "listening " + url + "\n");
      };
#endif
    return shell::make_loopback_backend(opts);
  });
  platform::exit_process(code);
}
