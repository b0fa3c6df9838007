// Development and test host: the launcher's assembly on the loopback shell.
#include "core/main.h"
#include "platform/process.h"
#include "shell/assets.h"
#include "shell/loopback/loopback.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code = brenvo::launcher_main(args, [] {
    shell::LoopbackOptions opts;
    opts.asset_table = &shell::embedded_assets();
    return shell::make_loopback_backend(opts);
  });
  platform::exit_process(code);
}
