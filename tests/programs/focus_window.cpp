// A program with one X11 window that takes the keyboard focus, as the game
// does: fake-focus_window [--argv0 NAME]. With --argv0 it runs itself again
// under that argv[0], as Wine shows a Windows program. The window carries
// _NET_WM_PID; the focus sits on a child, as in toolkits. Prints
// "window TOP" once focused, then runs until SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "stand_in.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--argv0") == 0) {
    char* args[] = {argv[2], nullptr};
    execv("/proc/self/exe", args);
    std::perror("execv");
    return 1;
  }
  stand_in::StopSignals stop;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0);
  Window inner = XCreateSimpleWindow(d, top, 10, 10, 100, 100, 0, 0, 0);
  long pid = getpid();
  XChangeProperty(d, top, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, top, StructureNotifyMask);
  XMapWindow(d, inner);
  XMapWindow(d, top);
  XEvent ev;
  XWindowEvent(d, top, StructureNotifyMask, &ev);
  XSetInputFocus(d, inner, RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("window %lu\n", static_cast<unsigned long>(top));
  std::fflush(stdout);
  stop.wait();
  XCloseDisplay(d);
  return 0;
}
