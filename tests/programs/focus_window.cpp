// A program with one X11 window that takes the keyboard focus, as the game
// does: fake-focus_window [--argv0 NAME] [--claim PID] [--fullscreen]
// [--stamp-user-time]. With --argv0 it runs itself again under that argv[0],
// as Wine shows a Windows program. The window carries _NET_WM_PID: its own
// pid, or with --claim another's, as any client may write there. With
// --fullscreen it covers the screen and asks the window manager for
// _NET_WM_STATE_FULLSCREEN before it is mapped, as Wine does for a game that
// covers the monitor; with --stamp-user-time each key or button press it gets
// stamps its _NET_WM_USER_TIME, as Wine's windows do. The focus sits on a
// child, as in toolkits. Prints
// "window TOP" once focused; then, until SIGTERM, one line per key it gets,
// "press KEYSYM MS [MODS]" / "release KEYSYM MS [MODS]" (MS since the first
// key; MODS the modifiers down then, as "Control+Shift"), and on
// Ctrl+V the clipboard's text as "paste TEXT" (line ends shown as \n); before
// the first key's line, "first MS", MS the monotonic clock's milliseconds then.
// SIGUSR1 takes the focus back, as a player switching to it would: "focused"
// once the server has it.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_in.h"

namespace {

std::string shown(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

void print_paste(Display* d, Window w, const XSelectionEvent& sel) {
  if (sel.property == None) {
    std::printf("paste-failed\n");
    return;
  }
  Atom type;
  int format;
  unsigned long n, rest;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, sel.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                     &rest, &data);
  std::string text(data ? reinterpret_cast<char*>(data) : "", data ? n : 0);
  if (data)
    XFree(data);
  std::printf("paste %s\n", shown(text).c_str());
}

} // namespace

int main(int argc, char** argv) {
  long pid = getpid();
  bool fullscreen = false, stamp = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fullscreen") == 0) {
      fullscreen = true;
      continue;
    }
    if (std::strcmp(argv[i], "--stamp-user-time") == 0) {
      stamp = true;
      continue;
    }
    if (i + 1 >= argc)
      break;
    if (std::strcmp(argv[i], "--argv0") == 0) {
      // Again under the new name, with the options after this one.
      std::vector<char*> args = {argv[i + 1]};
      for (int j = i + 2; j < argc; ++j)
        args.push_back(argv[j]);
      args.push_back(nullptr);
      execv("/proc/self/exe", args.data());
      std::perror("execv");
      return 1;
    }
    if (std::strcmp(argv[i], "--claim") == 0)
      pid = std::atol(argv[i + 1]);
    ++i;
  }
  stand_in::StopSignals stop;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  int stop_fd = signalfd(-1, &stops, SFD_CLOEXEC);
  Display* d = XOpenDisplay(nullptr);
  if (!d || stop_fd < 0) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  Window top =
      XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, fullscreen ? DisplayWidth(d, screen) : 320,
                          fullscreen ? DisplayHeight(d, screen) : 200, 0, 0, 0);
  Window inner = XCreateSimpleWindow(d, top, 10, 10, 100, 100, 0, 0, 0);
  XChangeProperty(d, top, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  if (fullscreen) {
    Atom state = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(d, top, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  const Atom user_time = XInternAtom(d, "_NET_WM_USER_TIME", False);
  // Keys are named by the keymap in force, as a game reads them: Xlib's copy
  // follows the changes only when asked to send them.
  XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  XSelectInput(d, top, VisibilityChangeMask);
  XSelectInput(d, inner, KeyPressMask | KeyReleaseMask | (stamp ? ButtonPressMask : 0));
  XMapWindow(d, inner);
  XMapWindow(d, top);
  // Viewable, as only a viewable window takes the focus: under a window
  // manager that is once the manager has mapped its frame, after our map.
  XEvent ev;
  XWindowEvent(d, top, VisibilityChangeMask, &ev);
  // A window manager that hands the focus back puts it on the top window:
  // keys there are the game's too.
  XSelectInput(d, top, KeyPressMask | KeyReleaseMask);
  XSetInputFocus(d, inner, RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("window %lu\n", static_cast<unsigned long>(top));
  std::fflush(stdout);

  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom into = XInternAtom(d, "_FAKE_PASTE", False);
  std::optional<std::chrono::steady_clock::time_point> first;
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
      } else if (ev.type == ButtonPress) {
        long t = static_cast<long>(ev.xbutton.time);
        XChangeProperty(d, top, user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
      } else if (ev.type == SelectionNotify) {
        print_paste(d, inner, ev.xselection);
      } else if (ev.type == KeyPress || ev.type == KeyRelease) {
        if (stamp && ev.type == KeyPress) {
          long t = static_cast<long>(ev.xkey.time);
          XChangeProperty(d, top, user_time, XA_CARDINAL, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&t), 1);
        }
        auto now = std::chrono::steady_clock::now();
        if (!first) {
          first = now;
          std::printf("first %lld\n",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 now.time_since_epoch())
                                                 .count()));
        }
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(sym);
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *first).count();
        // The modifiers down at the key, when any: "press t 12 Control".
        std::string mods;
        const std::pair<unsigned, const char*> names[] = {
            {ShiftMask, "Shift"}, {ControlMask, "Control"}, {Mod1Mask, "Alt"}, {Mod4Mask, "Super"}};
        for (const auto& [mask, word] : names)
          if (ev.xkey.state & mask)
            mods += std::string(mods.empty() ? " " : "+") + word;
        std::printf("%s %s %ld%s\n", ev.type == KeyPress ? "press" : "release", name ? name : "?",
                    ms, mods.c_str());
        if (ev.type == KeyPress && sym == XK_v && (ev.xkey.state & ControlMask))
          XConvertSelection(d, clipboard, utf8, into, inner, ev.xkey.time);
      }
      std::fflush(stdout);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      break;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      if (read(stop_fd, &si, sizeof si) != sizeof si || si.ssi_signo != SIGUSR1)
        break;
      XSetInputFocus(d, inner, RevertToParent, CurrentTime);
      XSync(d, False);
      std::printf("focused\n");
      std::fflush(stdout);
    }
  }
  XCloseDisplay(d);
  return 0;
}
