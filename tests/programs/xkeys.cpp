// Keys on an X11 display, as the player would press them: fake-xkeys
// press [--hold MS] KEY... presses each key through XTest (KEY a keysym name
// such as F8, or a combination such as Control_L+F8: pressed in order, let go
// in reverse), holding it down MS milliseconds (default 0) before release;
// fake-xkeys down KEY presses KEY and leaves it down; fake-xkeys up KEY...
// lets the first go, prints "up KEY MS" (MS the monotonic clock's
// milliseconds once the server has it) and then presses each other key;
// fake-xkeys grabbed KEY... tries to grab each (a combination with the
// modifiers of its first keys) on the root window, as another program
// would, and prints "held KEY" (someone has it) or
// "free KEY"; fake-xkeys click X Y moves the pointer to X, Y of the screen
// and clicks its first button there. Exit 2 on a bad key or no display.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool g_refused = false;
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess)
    g_refused = true;
  return 0;
}

unsigned modifier_mask(KeySym sym) {
  switch (sym) {
  case XK_Shift_L: case XK_Shift_R: return ShiftMask;
  case XK_Control_L: case XK_Control_R: return ControlMask;
  case XK_Alt_L: case XK_Alt_R: return Mod1Mask;
  case XK_Super_L: case XK_Super_R: return Mod4Mask;
  default: return 0;
  }
}

} // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (argc < 3 || (verb != "press" && verb != "grabbed" && verb != "down" && verb != "up" &&
                   !(verb == "click" && argc == 4))) {
    std::fprintf(stderr,
                 "usage: fake-xkeys press [--hold MS] KEY[+KEY]... | grabbed KEY... | down KEY | "
                 "up KEY [KEY...] | click X Y\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  if (verb == "click") {
    XTestFakeMotionEvent(d, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  const bool press = verb != "grabbed";
  int first = 2;
  long hold_ms = 0;
  if (press && argc > 4 && std::strcmp(argv[2], "--hold") == 0) {
    hold_ms = std::atol(argv[3]);
    first = 4;
  }
  XSetErrorHandler(on_error);
  for (int i = first; i < argc; ++i) {
    std::vector<KeyCode> codes;
    std::string combo = argv[i];
    for (size_t start = 0; start <= combo.size();) {
      size_t plus = combo.find('+', start);
      if (plus == std::string::npos)
        plus = combo.size();
      std::string name = combo.substr(start, plus - start);
      start = plus + 1;
      KeySym sym = XStringToKeysym(name.c_str());
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (!code) {
        std::fprintf(stderr, "no such key: %s\n", name.c_str());
        return 2;
      }
      codes.push_back(code);
    }
    KeyCode code = codes.back();
    if (i == first && (verb == "down" || verb == "up")) {
      for (KeyCode c : codes)
        XTestFakeKeyEvent(d, c, verb == "down", CurrentTime);
      XSync(d, False);
      if (verb == "up") {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        std::printf("up %s %lld\n", argv[i], static_cast<long long>(ms.count()));
        std::fflush(stdout);
      }
      continue;
    }
    if (press) {
      for (KeyCode c : codes)
        XTestFakeKeyEvent(d, c, True, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      for (auto c = codes.rbegin(); c != codes.rend(); ++c)
        XTestFakeKeyEvent(d, *c, False, CurrentTime);
      XSync(d, False);
      continue;
    }
    // The keys before the last stand for their modifiers.
    unsigned mods = 0;
    for (size_t k = 0; k + 1 < codes.size(); ++k)
      mods |= modifier_mask(XkbKeycodeToKeysym(d, codes[k], 0, 0));
    g_refused = false;
    XGrabKey(d, code, mods, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (!g_refused)
      XUngrabKey(d, code, mods, DefaultRootWindow(d));
    XSync(d, False);
    std::printf("%s %s\n", g_refused ? "held" : "free", argv[i]);
  }
  XCloseDisplay(d);
  return 0;
}
