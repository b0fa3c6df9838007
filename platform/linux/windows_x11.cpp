// Windows of other programs on an X11 display. The Windows-only parts stand
// in as window properties: the extended style as _BRENVO_EXSTYLE (CARDINAL),
// layered alpha as _NET_WM_WINDOW_OPACITY, a posted message as a ClientMessage
// of type _BRENVO_WINMSG with {message, wParam, lParam} in data.l.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/windows.h"
#include "x11_errors.h"

namespace platform {

namespace {

using detail::X11Trap;

// One display connection guarded by one mutex. The public methods take mu_ and then call only the
// private helpers, which expect it held; since the mutex is not recursive, a public method calling
// another would deadlock. Without a display d_ stays null, and queries answer empty, zero or
// false.
class X11Windows : public Windows, public Desktop {
public:
  explicit X11Windows(const std::string& name) {
    if (name.empty())
      return;
    d_ = detail::x11_open(name.c_str());
    if (!d_)
      return;
    exstyle_ = XInternAtom(d_, kExStyleProperty, False);
    opacity_ = XInternAtom(d_, "_NET_WM_WINDOW_OPACITY", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    winmsg_ = XInternAtom(d_, kPostedMessageAtom, False);
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    wm_check_ = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Asking the server for client ids needs X-Resource 1.2: 1.1 fails this test, 1.2 and 2.0
    // pass. When it fails, pid_of answers 0 for every window.
    client_ids_ = XResQueryExtension(d_, &event_base, &error_base) &&
                  XResQueryVersion(d_, &major, &minor) &&
                  (major > 1 || (major == 1 && minor >= 2));
  }
  ~X11Windows() override {
    detail::x11_close(d_);
  }

  std::vector<WindowId> top_level() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return {};
    return children(DefaultRootWindow(d_));
  }

  // Depth first, each window ahead of its own children and siblings topmost first; w itself is not
  // in the list.
  std::vector<WindowId> descendants(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<WindowId> out;
    if (d_)
      walk(w, out);
    return out;
  }

  bool exists(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    XWindowAttributes a;
    return attributes(w, a);
  }

  std::string class_name(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return {};
    // Both pointers start null so that the frees below are skipped for whatever Xlib did not fill
    // in.
    XClassHint hint{nullptr, nullptr};
    X11Trap trap(d_);
    Status ok = XGetClassHint(d_, static_cast<Window>(w), &hint);
    std::string out;
    if (ok && !trap.failed() && hint.res_class)
      out = hint.res_class;
    if (hint.res_name)
      XFree(hint.res_name);
    if (hint.res_class)
      XFree(hint.res_class);
    // A longer name keeps its first 128 bytes.
    if (out.size() > 128)
      out.resize(128);
    return out;
  }

  bool visible(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    XWindowAttributes a;
    // IsViewable also needs every ancestor mapped, so a mapped child of a hidden window is not
    // visible. The attributes are read only after the call that fills them has succeeded.
    return attributes(w, a) && a.map_state == IsViewable;
  }

  std::optional<WindowSize> client_size(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    XWindowAttributes a;
    if (!attributes(w, a))
      return std::nullopt;
    // X gives the size without the window's border.
    return WindowSize{a.width, a.height};
  }

  int owner_pid(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto v = cardinal(w, pid_);
    // The window's own claim, unlike pid_of; 0 when it makes none.
    return v ? static_cast<int>(*v) : 0;
  }

  uint32_t ex_style(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<uint32_t>(cardinal(w, exstyle_).value_or(0));
  }

  // Answers the style that was there before. 0 stands for a failure as well as for a window that
  // had no style.
  uint64_t set_ex_style(WindowId w, uint32_t style) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return 0;
    // Read before the trap below is made, because the read makes a trap of its own and both use
    // the same per-thread flag.
    uint64_t before = cardinal(w, exstyle_).value_or(0);
    X11Trap trap(d_);
    // Xlib takes format 32 data as an array of C longs, even where long has 64 bits, so a uint32_t
    // must not be passed by address.
    long v = static_cast<long>(style);
    XChangeProperty(d_, static_cast<Window>(w), exstyle_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
    // Without the layered style a window has no alpha of its own.
    if (!(style & kWsExLayered))
      XDeleteProperty(d_, static_cast<Window>(w), opacity_);
    XSync(d_, False);
    return trap.failed() ? 0 : before;
  }

  bool set_alpha(WindowId w, uint8_t alpha) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Alpha is taken only by a layered window, the same rule by which set_ex_style deletes the
    // opacity when the style goes.
    if (!d_ || !(cardinal(w, exstyle_).value_or(0) & kWsExLayered))
      return false;
    X11Trap trap(d_);
    // Stretches 0..255 over the full 32 bits: 255 gives 0xFFFFFFFF and 128 gives 0x80808080. The
    // product needs the 64-bit type, as it passes 32 bits from alpha 2 on.
    long v = static_cast<long>(static_cast<uint64_t>(alpha) * 0xFFFFFFFFull / 255u);
    XChangeProperty(d_, static_cast<Window>(w), opacity_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
    XSync(d_, False);
    return !trap.failed();
  }

  void to_bottom(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return;
    X11Trap trap(d_);
    XLowerWindow(d_, static_cast<Window>(w));
    // Waits until the server has handled the request; an error, such as for a window already gone,
    // is not reported to the caller.
    XSync(d_, False);
  }

  void show(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return;
    X11Trap trap(d_);
    XMapWindow(d_, static_cast<Window>(w));
    XSync(d_, False);
  }

  bool post(WindowId w, uint32_t message, uint64_t wparam, int64_t lparam) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(w);
    ev.xclient.message_type = winmsg_;
    // Format 32 carries 32 bits per item, so the low halves of wparam and lparam are what travels.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(message);
    ev.xclient.data.l[1] = static_cast<long>(wparam);
    ev.xclient.data.l[2] = static_cast<long>(lparam);
    X11Trap trap(d_);
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events that client selected.
    Status ok = XSendEvent(d_, static_cast<Window>(w), False, NoEventMask, &ev);
    XFlush(d_);
    return ok != 0;
  }

  // A running window manager keeps _NET_ACTIVE_WINDOW; without one the focus
  // tells, often on a child, so it is climbed to the root's child.
  std::optional<WindowId> foreground() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return std::nullopt;
    Window root = DefaultRootWindow(d_);
    // A value of 0 means the manager sees no active window; the input focus is then asked instead.
    if (manager_running())
      if (auto a = property(root, active_, XA_WINDOW); a && *a != 0)
        return *a;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    // None and PointerRoot are special values, not windows, and the root has no parent to climb
    // to. With root > A > B and the focus on B, the first pass moves to A and the second returns
    // A, whose parent is the root.
    while (focus != None && focus != PointerRoot && focus != root) {
      X11Trap trap(d_);
      Window r = 0, parent = 0;
      Window* kids = nullptr;
      unsigned n = 0;
      Status ok = XQueryTree(d_, focus, &r, &parent, &kids, &n);
      // Only the parent matters here, but XQueryTree allocates the child list too.
      if (kids)
        XFree(kids);
      // A window that vanished during the climb leaves no answer.
      if (!ok || trap.failed())
        return std::nullopt;
      if (parent == root)
        return focus;
      focus = parent;
    }
    return std::nullopt;
  }

  // _NET_WM_PID is what a client says of itself, and any client can name
  // another's process; the X server knows which process made the window (for
  // a client on this machine). A window it cannot vouch for has no owner.
  int pid_of(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_ || !client_ids_)
      return 0;
    // Any resource id stands for the client that owns it, so the window's id is enough to ask for
    // its process.
    XResClientIdSpec query{static_cast<XID>(w), XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    X11Trap trap(d_);
    int rc = XResQueryClientIds(d_, 1, &query, &n, &ids);
    int pid = 0;
    // Entries of another type or without a positive pid are passed over, which leaves 0 when none
    // fits.
    if (rc == Success && !trap.failed())
      for (long i = 0; i < n; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&ids[i]) > 0)
          pid = XResGetClientPid(&ids[i]);
    if (ids)
      XResClientIdsDestroy(n, ids);
    return pid;
  }

  bool activate(WindowId w) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!d_)
      return false;
    Window root = DefaultRootWindow(d_);
    // Settled before the trap is made: the property reads inside make their own traps, which clear
    // the shared flag.
    const bool managed = manager_running();
    X11Trap trap(d_);
    if (managed) {
      // The window manager decides the focus; we ask as a pager would (source 2).
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = static_cast<Window>(w);
      ev.xclient.message_type = active_;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;
      ev.xclient.data.l[1] = CurrentTime;
      // Window managers select these substructure events on the root, which is how the request
      // reaches them.
      XSendEvent(d_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XRaiseWindow(d_, static_cast<Window>(w));
      // The server refuses focus for a window that is not viewable; the trap turns that error into
      // false.
      XSetInputFocus(d_, static_cast<Window>(w), RevertToParent, CurrentTime);
    }
    // failed() syncs, which also sends the requests queued above. With a manager, true means the
    // request went out without an X error, not that the focus has moved.
    return !trap.failed();
  }

private:
  // Whether a window manager runs and answers for the root's properties: its
  // check window, which the root names, exists and names itself. One that was
  // killed or quit leaves _NET_ACTIVE_WINDOW naming what was active then.
  bool manager_running() {
    auto check = property(DefaultRootWindow(d_), wm_check_, XA_WINDOW);
    if (!check || *check == 0)
      return false;
    auto self = property(*check, wm_check_, XA_WINDOW); // none once the window is gone
    // The id must match itself, so a window that merely got the old id again does not count as a
    // manager.
    return self && *self == *check;
  }

  // The contents of a may be used only when this returns true.
  bool attributes(WindowId w, XWindowAttributes& a) {
    if (!d_)
      return false;
    X11Trap trap(d_);
    Status ok = XGetWindowAttributes(d_, static_cast<Window>(w), &a);
    return ok && !trap.failed();
  }

  std::optional<uint64_t> cardinal(WindowId w, Atom prop) { return property(w, prop, XA_CARDINAL); }

  // A single 32-bit value of the given type.
  std::optional<uint64_t> property(WindowId w, Atom prop, Atom wanted) {
    if (!d_)
      return std::nullopt;
    X11Trap trap(d_);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most one 32-bit item, so a longer property gives its first value. A missing
    // property or one of another type gives no items and ends as nullopt.
    int rc = XGetWindowProperty(d_, static_cast<Window>(w), prop, 0, 1, False, wanted, &type,
                                &format, &n, &after, &data);
    std::optional<uint64_t> out;
    // Format 32 items come back as longs; the mask drops whatever the wider type holds above the
    // property's 32 bits.
    if (rc == Success && !trap.failed() && data && format == 32 && n == 1)
      out = static_cast<uint64_t>(*reinterpret_cast<unsigned long*>(data)) & 0xFFFFFFFFu;
    if (data)
      XFree(data);
    return out;
  }

  // XQueryTree lists bottom first; the launch expects topmost first.
  std::vector<WindowId> children(Window parent) {
    X11Trap trap(d_);
    Window root = 0, up = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    std::vector<WindowId> out;
    if (XQueryTree(d_, parent, &root, &up, &kids, &n) && !trap.failed()) {
      // Counting from n down to 1 keeps the unsigned index from wrapping when there are no
      // children. The server's {a, b, c} comes out as c, b, a.
      for (unsigned i = n; i > 0; --i)
        out.push_back(kids[i - 1]);
    }
    if (kids)
      XFree(kids);
    return out;
  }

  // A window that vanishes during the walk stays in the list, but adds no children.
  void walk(WindowId w, std::vector<WindowId>& out) {
    for (WindowId c : children(static_cast<Window>(w))) {
      out.push_back(c);
      walk(c, out);
    }
  }

  std::mutex mu_;
  Display* d_ = nullptr;
  // Atoms belong to one server, so they are looked up per connection.
  Atom exstyle_ = 0, opacity_ = 0, pid_ = 0, winmsg_ = 0, active_ = 0, wm_check_ = 0;
  bool client_ids_ = false; // the server answers X-Resource client ids (1.2)
};

// Guards the shared instance in slot(), not the calls made on it.
std::mutex g_mu;
std::shared_ptr<Windows>& slot() {
  // Allocated and not freed, so no destructor runs at exit and the instance stays usable by code
  // that runs late.
  static auto* s = new std::shared_ptr<Windows>;
  return *s;
}

} // namespace

std::shared_ptr<Windows> make_x11_windows(const std::string& display_name) {
  return std::make_shared<X11Windows>(display_name);
}

// Opens a connection of its own, apart from the instance windows() hands out.
std::shared_ptr<Desktop> make_x11_desktop(const std::string& display_name) {
  return std::make_shared<X11Windows>(display_name);
}

// Makes the instance on first use. The reference outlives the lock, so it is good only as long as
// something still owns that object; replacing the slot can end it.
Windows& windows() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!slot()) {
    const char* d = std::getenv("DISPLAY");
    // Without DISPLAY the empty name gives an instance that has no display, and it is kept: a
    // later change of the variable is not noticed.
    slot() = make_x11_windows(d ? d : "");
  }
  return *slot();
}

// A null pointer empties the slot, so the next windows() call builds a new instance from DISPLAY.
void set_windows_override(std::shared_ptr<Windows> w) {
  std::lock_guard<std::mutex> lock(g_mu);
  slot() = std::move(w);
}

} // namespace platform
