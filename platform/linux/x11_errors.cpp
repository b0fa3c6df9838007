/*
 * Sorts X errors by connection, as Xlib has one handler per process: errors on displays opened by
 * x11_open set a per-thread flag, others go to the handler found at installation. An X11Trap
 * clears the flag, and failed() syncs before reading it so that errors still on their way are
 * counted.
 */
#include "x11_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::detail {

namespace {

std::mutex g_err_mu;
XErrorHandler g_prev_handler = nullptr;
std::vector<Display*> g_ours;
thread_local bool t_failed = false;

int on_x_error(Display* d, XErrorEvent* e) {
  bool ours;
  {
    std::lock_guard<std::mutex> lock(g_err_mu);
    ours = std::find(g_ours.begin(), g_ours.end(), d) != g_ours.end();
  }
  if (ours) {
    t_failed = true;
    return 0;
  }
  // Called with g_err_mu released, so the other handler may take its time or open a display here.
  return g_prev_handler ? g_prev_handler(d, e) : 0;
}

} // namespace

Display* x11_open(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_prev_handler = XSetErrorHandler(on_x_error);
  });
  Display* d = XOpenDisplay(name);
  if (d) {
    std::lock_guard<std::mutex> lock(g_err_mu);
    g_ours.push_back(d);
  }
  return d;
}

void x11_close(Display* d) {
  if (!d)
    return;
  {
    std::lock_guard<std::mutex> lock(g_err_mu);
    g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), d), g_ours.end());
  }
  XCloseDisplay(d);
}

// Traps on one thread share the flag: a new one wipes what an older one recorded.
X11Trap::X11Trap(Display* d) : d_(d) { t_failed = false; }

bool X11Trap::failed() {
  XSync(d_, False);
  return t_failed;
}

} // namespace platform::detail
