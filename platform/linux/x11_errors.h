// One X error handler for the process, shared by our X11 connections: their
// errors are recorded (a window that vanished or a key another client holds is
// an answer, not a crash); every other connection's go to the handler that was
// there before (GTK's).
#pragma once

#include <X11/Xlib.h>

namespace platform::detail {

// Our connections: opened with x11_open, closed with x11_close.
Display* x11_open(const char* name);
void x11_close(Display* d);

// Records the errors of the calls made on this thread while it lives (XSync
// flushes them in).
class X11Trap {
public:
  explicit X11Trap(Display* d);
  bool failed();

private:
  Display* d_;
};

} // namespace platform::detail
