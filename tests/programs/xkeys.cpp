// Keys on an X11 display, as the player would press them: fake-xkeys
// press KEY... taps each key through XTest (KEY a keysym name such as F8);
// fake-xkeys grabbed KEY... tries to grab each on the root window, as
// another program would, and prints "held KEY" (someone has it) or
// "free KEY". Exit 2 on a bad key or no display.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>

namespace {

bool g_refused = false;
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess)
    g_refused = true;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "press") != 0 && std::strcmp(argv[1], "grabbed") != 0)) {
    std::fprintf(stderr, "usage: fake-xkeys press|grabbed KEY...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const bool press = std::strcmp(argv[1], "press") == 0;
  XSetErrorHandler(on_error);
  for (int i = 2; i < argc; ++i) {
    KeySym sym = XStringToKeysym(argv[i]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      std::fprintf(stderr, "no such key: %s\n", argv[i]);
      return 2;
    }
    if (press) {
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      XSync(d, False);
      continue;
    }
    g_refused = false;
    XGrabKey(d, code, 0, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (!g_refused)
      XUngrabKey(d, code, 0, DefaultRootWindow(d));
    XSync(d, False);
    std::printf("%s %s\n", g_refused ? "held" : "free", argv[i]);
  }
  XCloseDisplay(d);
  return 0;
}
