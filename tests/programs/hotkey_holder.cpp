// Global hotkeys held as the launcher holds them, in a process of its own that
// a test may stop, continue or kill: fake-hotkey_holder VK... (virtual-key
// codes, such as 0x74 for F5; ctrl+0x74 for Ctrl+F5) registers each, with ids
// 1, 2, ... in order, on a thread of its own as the hotkey thread does, prints
// "held" once they are, then "press ID" for each press.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/hotkeys.h"

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  std::vector<platform::HotkeyReg> regs;
  for (int i = 1; i < argc; ++i) {
    const bool ctrl = std::strncmp(argv[i], "ctrl+", 5) == 0;
    regs.push_back({i, platform::kModNoRepeat | (ctrl ? platform::kModControl : 0u),
                    static_cast<uint32_t>(std::strtoul(argv[i] + (ctrl ? 5 : 0), nullptr, 0))});
  }
  std::thread([&] {
    auto grabber = platform::make_x11_hotkey_grabber(display ? display : "");
    if (!grabber || grabber->replace(regs).size() != regs.size()) {
      std::fprintf(stderr, "cannot hold the keys\n");
      std::_Exit(2);
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
      for (int id : grabber->poll(40)) {
        std::printf("press %d\n", id);
        std::fflush(stdout);
      }
  }).detach();
  // The stop handler runs here, as on the launcher's main thread.
  for (;;)
    pause();
}
