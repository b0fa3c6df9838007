// The launcher: the application's assembly on the desktop shell.
#include "core/app/main.h"
#include "platform/process.h"
#include "shell/gtk/gtk.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code = brenvo::launcher_main(args, [] { return shell::make_gtk_backend({}); });
  platform::exit_process(code);
}
