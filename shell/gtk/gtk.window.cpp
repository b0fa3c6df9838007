// Native windows: a GtkWindow per label holding its web view, and the handles
// the core calls from any thread.
#include "base/random.h"
#include "shell/gtk/internal.h"

// Xlib last: it defines Status, which the shell's headers use as a type.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#undef Status

#include <utility>

namespace shell::gtk {

namespace {

using WindowRef = std::shared_ptr<NativeWindow>;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = **static_cast<WindowRef*>(data);
  if (w.destroyed)
    return FALSE;
  return w.app->on_close_request(w) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& w = **static_cast<WindowRef*>(data);
  if (!w.destroyed)
    w.app->on_destroyed(w);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = **static_cast<WindowRef*>(data);
  w.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w.minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  w.focused = event->new_window_state & GDK_WINDOW_STATE_FOCUSED;
  return FALSE;
}

template <class Fn> void connect(GtkWidget* widget, const char* signal, Fn fn, const WindowRef& w) {
  g_signal_connect_data(
      widget, signal, G_CALLBACK(fn), new WindowRef(w),
      [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
}

// The window's monitor; a window never shown yet has none, so it takes the
// primary one.
GdkMonitor* monitor_of(GtkWindow* g) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(g));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The monitor less the desktop's panels (_NET_WORKAREA, where the window
// manager sets it); none without a monitor.
WorkArea work_area_of(GtkWindow* g) {
  GdkMonitor* monitor = monitor_of(g);
  if (!monitor)
    return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

void center_on_monitor(GtkWindow* g) {
  GdkMonitor* monitor = monitor_of(g);
  if (!monitor) {
    gtk_window_set_position(g, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(g, &width, &height);
  gtk_window_move(g, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// GTK gives a window that is not resizable its child's natural size, and a
// web view's is the height of its page: the window would follow the page and
// draw it a second time at another size. Such a window stays resizable for
// GTK and is held at its size by hints whose minimum is their maximum.
void hold_size(GtkWindow* g, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(g, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// The X11 side of a realized window; none elsewhere.
GdkWindow* x11_window(GtkWindow* g) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(g));
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk : nullptr;
}

// Whether a window manager answers for the focus. GDK asks it to move the
// focus when one does and moves it itself when none does; so do we.
bool managed(GdkWindow* gdk) {
  return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// The window with the X focus; none when no one has it (the root window or
// the pointer's).
::Window x_focus(Display* d) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == PointerRoot || focus == DefaultRootWindow(d) ? None : focus;
}

// The client toplevel that holds w, the one a window manager marks with
// WM_STATE; none when none is managed (a bare server). Under an error trap.
::Window managed_toplevel(Display* d, ::Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  while (w != None && w != DefaultRootWindow(d)) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return None;
    if (data)
      XFree(data);
    if (type != None)
      return w;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
      return None;
    if (children)
      XFree(children);
    w = parent;
  }
  return None;
}

bool fullscreen(Display* d, ::Window w) {
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool out = false;
  if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32)
    for (unsigned long i = 0; i < count && !out; ++i)
      out = reinterpret_cast<Atom*>(data)[i] == full;
  if (data)
    XFree(data);
  return out;
}

// Metacity and openbox keep a focused fullscreen window above every window
// not its own, "always on top" ones too, and restack no window across that
// (_NET_RESTACK_WINDOW is held to the layers). A dialog transient for it they
// stack above it and in its layer, and keep there while either has the
// keyboard (metacity lifts only a dialog, not a plain window, into its
// parent's layer). So a window shown over another program's fullscreen
// window is its dialog while shown; over anything else it is what it was
// made.
void stack_over_fullscreen(GtkWindow* g, GdkWindow* gdk) {
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const ::Window top = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(display);
  ::Window over = managed(gdk) ? managed_toplevel(d, x_focus(d)) : None;
  if (over != None && (gdk_x11_window_lookup_for_display(display, over) || !fullscreen(d, over)))
    over = None;
  if (over != None)
    XSetTransientForHint(d, top, over);
  else
    XDeleteProperty(d, top, XA_WM_TRANSIENT_FOR);
  gdk_x11_display_error_trap_pop_ignored(display);
  gdk_window_set_type_hint(gdk, over != None ? GDK_WINDOW_TYPE_HINT_DIALOG
                                             : gtk_window_get_type_hint(g));
}

// Mapped without the keyboard: a window shown over another program leaves it
// its keys until set_focus asks for them. Said on every showing: the window
// managers focus a newly mapped window whose user time is not 0, and GTK
// writes 0 only when focus-on-map is first turned off, while set_focus
// stamps the window's user time with a real one.
void show_without_focus(GtkWindow* g) {
  GtkWidget* widget = GTK_WIDGET(g);
  gtk_window_set_focus_on_map(g, FALSE);
  if (!gtk_widget_get_visible(widget)) {
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = x11_window(g)) {
      gdk_x11_window_set_user_time(gdk, 0);
      stack_over_fullscreen(g, gdk);
    }
  }
  gtk_widget_show(widget);
}

// Asked of the X server, not of GTK: a keyboard grab by another client (the
// hotkey thread's own, while it reads a press) tells GTK the focus has left
// until the grab ends, and that press's action would find its window
// unfocused. The server's focus stays where it was; GTK keeps it on a child
// of the toplevel.
bool holds_focus(GtkWindow* g) {
  GtkWidget* widget = GTK_WIDGET(g);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk))
    return gtk_window_is_active(g);
  if (!gtk_widget_get_visible(widget))
    return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const ::Window top = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(display);
  ::Window focus = x_focus(d);
  bool held = false;
  while (!held && focus != None && focus != DefaultRootWindow(d)) {
    held = focus == top;
    ::Window at_root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, focus, &at_root, &parent, &children, &count))
      break;
    if (children)
      XFree(children);
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return held;
}

// Asked with the X server's time now. Without a time GTK asks with the time
// of the last input event it saw itself, and whatever took the focus since
// (the game, after a key grabbed by the hotkey thread and never seen here)
// makes that request older than the last focus change: the server ignores
// it and a window manager that prevents focus stealing refuses it. Every
// caller asks for an input just received (a hotkey, a second start, a
// button), so now is that input's moment, give or take the posting. The
// window that had the keyboard is kept, for the hiding to give it back.
void present_now(NativeWindow& w) {
  GtkWindow* g = GTK_WINDOW(w.window);
  // A window mapped by the request itself would be left to the focus-on-map
  // rules; a mapped one is focused.
  if (!gtk_widget_get_visible(w.window))
    show_without_focus(g);
  GdkWindow* gdk = x11_window(g);
  if (!gdk) {
    gtk_window_present(g);
    return;
  }
  if (!holds_focus(g)) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    w.focus_before = x_focus(GDK_DISPLAY_XDISPLAY(display));
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  const guint32 now = gdk_x11_get_server_time(gdk);
  // The window manager weighs a request against the window's own user time.
  gdk_x11_window_set_user_time(gdk, now);
  gtk_window_present_with_time(g, now);
}

// A window that goes with the keyboard leaves it to the window manager's
// choice; with none, to the root window, where keys reach whatever lies under
// the pointer. So without a window manager the window that had the keyboard
// before set_focus gets it back, if it is still on the screen.
void hide_handing_back(NativeWindow& w) {
  GtkWindow* g = GTK_WINDOW(w.window);
  const ::Window before = std::exchange(w.focus_before, None);
  GdkWindow* gdk = x11_window(g);
  if (gdk && before != None && !managed(gdk) && holds_focus(g)) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* d = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, before, &a) && a.map_state == IsViewable)
      XSetInputFocus(d, before, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  gtk_widget_hide(w.window);
}

brenvo::Error destroyed_error(const NativeWindow& w) {
  return brenvo::err("window " + w.label + " is destroyed");
}

// A handle is made per lookup; it holds the record, which outlives the
// GtkWindow, so a call on a destroyed window fails instead of crashing.
class GtkWindowHandle final : public Window {
public:
  GtkWindowHandle(ShellApp& app, WindowRef w) : app_(app), w_(std::move(w)) {}

  std::string label() const override { return w_->label; }
  Status show() override { return op(show_without_focus); }
  Status hide() override { return op_on(hide_handing_back); }
  Status set_focus() override { return op_on(present_now); }
  Status unminimize() override { return op(gtk_window_deiconify); }
  Status minimize() override { return op(gtk_window_iconify); }
  Status maximize() override { return op(gtk_window_maximize); }
  Status unmaximize() override { return op(gtk_window_unmaximize); }
  Result<bool> is_maximized() override {
    return read([](NativeWindow& w) { return w.maximized; });
  }
  Result<bool> is_visible() override {
    return read([](NativeWindow& w) { return bool(gtk_widget_get_visible(w.window)); });
  }
  Result<bool> is_focused() override {
    return read([](NativeWindow& w) { return holds_focus(GTK_WINDOW(w.window)); });
  }
  Status set_always_on_top(bool on) override {
    return op([on](GtkWindow* g) { gtk_window_set_keep_above(g, on); });
  }
  Status center() override { return op(center_on_monitor); }
  // A window that is not resizable takes its default size as well, or the
  // next showing would put the old one back.
  Status set_inner_size(int asked_width, int asked_height) override {
    return op([asked_width, asked_height, fixed = w_->fixed_size](GtkWindow* g) {
      auto [width, height] = fit_size(asked_width, asked_height, work_area_of(g));
      if (fixed)
        hold_size(g, width, height);
      gtk_window_set_default_size(g, width, height);
      gtk_window_resize(g, width, height);
    });
  }
  // gtk_widget_destroy runs the destroy handler before it returns, so the
  // label is free once the main thread answers.
  Status destroy() override {
    return op([](GtkWindow* g) { gtk_widget_destroy(GTK_WIDGET(g)); });
  }

private:
  template <class Fn> Status op(Fn fn) {
    return op_on([fn](NativeWindow& w) { fn(GTK_WINDOW(w.window)); });
  }
  template <class Fn> Status op_on(Fn fn) {
    WindowRef w = w_;
    return call_on_main<Status>(
        app_.loop(),
        [w, fn]() -> Status {
          if (w->destroyed)
            return destroyed_error(*w);
          fn(*w);
          return {};
        },
        brenvo::err("the shell has ended"));
  }
  template <class Fn> Result<bool> read(Fn fn) {
    WindowRef w = w_;
    return call_on_main<Result<bool>>(
        app_.loop(),
        [w, fn]() -> Result<bool> {
          if (w->destroyed)
            return destroyed_error(*w);
          return fn(*w);
        },
        brenvo::err("the shell has ended"));
  }

  ShellApp& app_;
  WindowRef w_;
};

} // namespace

std::shared_ptr<Window> window_handle(ShellApp& app, std::shared_ptr<NativeWindow> w) {
  return std::make_shared<GtkWindowHandle>(app, std::move(w));
}

Result<std::shared_ptr<NativeWindow>> make_native_window(ShellApp& app, const WindowConfig& asked) {
  // A view without its own secret would take any frame's calls: no window then.
  auto token = brenvo::random_token();
  if (!token)
    return brenvo::err("cannot create window " + asked.label + ": " + token.error());
  auto w = std::make_shared<NativeWindow>();
  w->label = asked.label;
  w->token = std::move(*token);
  w->app = &app;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget);
  // A screen smaller than the window would leave some of it out of reach.
  const WindowConfig cfg = fit_to_area(asked, work_area_of(win));
  w->window = widget;
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_role(win, cfg.label.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, cfg.decorations);
  if (!cfg.resizable) {
    w->fixed_size = true;
    hold_size(win, cfg.width, cfg.height);
  }
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  if (cfg.transparent) {
    // An RGBA visual lets the page's transparent parts show the desktop (with
    // a compositor; without one they stay black).
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  connect(widget, "delete-event", on_delete, w);
  connect(widget, "destroy", on_destroy, w);
  connect(widget, "window-state-event", on_state, w);
  return w;
}

} // namespace shell::gtk
