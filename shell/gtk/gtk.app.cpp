// The App of the GTK shell: its windows, tray and dialogs on the GTK main
// loop, and what its web views' transport adds to the engine's page calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

// The built-ins ViewLink offers; page_message looks verbs up here before it checks the grants. A
// new entry other than the event pair also needs a branch in run_builtin, or it would be answered
// with null and do nothing.
constexpr Builtin kBuiltins[] = {kListen, kUnlisten, kStartDragging};

// A template because emit passes ordered_json, whose member order has to survive; invalid UTF-8 is
// replaced instead of throwing.
template <class Json> std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

ShellApp::ShellApp(std::shared_ptr<MainLoop> loop, Assembly& assembly, const AppContext& context,
                   GtkOptions options, std::vector<std::string> args)
    : Engine(assembly, context, std::move(args)), loop_(std::move(loop)),
      options_(std::move(options)), dialogs_(*loop_) {}

ShellApp::~ShellApp() = default;

// ---- Engine ---------------------------------------------------------------------------

Status ShellApp::open_impl() {
  // Unlike gtk_init, the check variant returns false instead of ending the process, so a missing
  // display becomes an ordinary error of run().
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return brenvo::err(std::string("cannot open the display ") +
                       (display && *display ? display : "(DISPLAY is not set)"));
  }
  if (GdkPixbuf* icon = icon_pixbuf(context().icon)) {
    // GTK takes its own reference to the icon, so the one held here is released at once.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  std::string why;
  auto env = make_web_environment(context(), options_, &why);
  if (!env)
    return brenvo::err("web view: " + why);
  env_ = *env;
  // A compositing manager that starts or ends changes how see-through pages
  // can be drawn.
  composited_changed_ = g_signal_connect(gdk_screen_get_default(), "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer self) {
                     // The callback gets the app as plain user data, so it must be disconnected
                     // before the app goes; close_impl does that.
                     auto& app = *static_cast<ShellApp*>(self);
                     for (const auto& w : app.windows())
                       apply_see_through(app, *w);
                   }),
                   this);
  auto channel = start_test_channel(*this);
  if (!channel)
    return brenvo::err(channel.error());
  // Kept only on success. A failure returns with the web environment and the signal already in
  // place, and close_impl takes them down.
  channel_ = std::move(*channel);
  return {};
}

int ShellApp::loop_impl() { return loop_->run(); }

void ShellApp::close_impl() {
  // The channel was started with this app and goes first, while the windows and dialogs still
  // exist.
  channel_.reset();
  if (composited_changed_)
    g_signal_handler_disconnect(gdk_screen_get_default(), composited_changed_);
  composited_changed_ = 0;
  // Dialogs first: a released worker may still get its answer out.
  dialogs_.close();
  // Destroying a window leads to on_destroyed, which locks the list and erases from it. The loop
  // therefore walks the copy from windows(), which also keeps each window alive until the loop
  // ends.
  for (const auto& w : windows())
    if (!w->destroyed)
      gtk_widget_destroy(w->window);
  tray_.clear();
  free_web_environment(env_);
}

// ---- App ------------------------------------------------------------------------------

std::shared_ptr<Window> ShellApp::get_window(const std::string& label) {
  // An unknown label and a window already destroyed both give null.
  auto w = find(label);
  return w ? window_handle(*this, std::move(w)) : nullptr;
}

Result<std::shared_ptr<Window>> ShellApp::create_window(const WindowConfig& cfg) {
  using Out = Result<std::shared_ptr<Window>>;
  // The build runs on the main loop whichever thread asks; the last argument is the result when
  // the loop can no longer run it.
  return call_on_main<Out>(
      *loop_,
      [this, cfg]() -> Out {
        loop_->require_main("a window's build");
        if (cfg.label.empty())
          return brenvo::err("a window needs a label");
        // The check and the push below both happen on the main thread, so two calls with the same
        // label cannot both pass. A destroyed window does not count, which frees its label.
        if (find(cfg.label))
          return brenvo::err("a window with label " + cfg.label + " already exists");
        auto made = make_native_window(*this, cfg);
        if (!made)
          return brenvo::err(made.error());
        auto w = *made;
        {
          // The lock covers only the push: find() and windows() take the same mutex, which is not
          // recursive, and may be needed while the view is attached.
          std::lock_guard<std::mutex> lock(list_mu_);
          windows_.push_back(w);
        }
        if (auto st = attach_web_view(*this, *w, cfg); !st) {
          // The window is already listed at this point, so it is destroyed and not merely dropped;
          // on_destroyed takes it out of the list.
          gtk_widget_destroy(w->window);
          return brenvo::err(st.error());
        }
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        // The view is shown by itself, since showing a GTK window does not show its children. A
        // window configured as hidden then has its page ready when it is presented later.
        gtk_widget_show(GTK_WIDGET(w->view));
        if (cfg.visible)
          gtk_window_present(GTK_WINDOW(w->window));
        return window_handle(*this, w);
      },
      brenvo::err("the shell has ended"));
}

void ShellApp::emit(const std::string& event, const ordered_json& payload) {
  // The script is built once on the calling thread, so the payload need not outlive the call and
  // all listening windows share one text.
  std::string script = event_delivery_script(event, dump(payload));
  loop_->post([this, event, script = std::move(script)] {
    loop_->require_main("an event delivery");
    for (const auto& w : windows())
      if (!w->destroyed && w->events.count(event))
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  });
}

void ShellApp::post(std::function<void()> fn) { loop_->post(std::move(fn)); }

void ShellApp::exit(int code) { loop_->exit(code); }

Status ShellApp::create_tray(const TraySpec& menu) {
  return call_on_main<Status>(
      *loop_, [this, menu]() { return tray_.set(*this, menu); },
      brenvo::err("the shell has ended"));
}

Dialogs& ShellApp::dialogs() { return dialogs_; }

// ---- Windows --------------------------------------------------------------------------

std::shared_ptr<NativeWindow> ShellApp::find(const std::string& label) {
  std::lock_guard<std::mutex> lock(list_mu_);
  for (const auto& w : windows_)
    if (w->label == label && !w->destroyed)
      return w;
  return nullptr;
}

// Returns a copy, so callers can loop without the lock while windows are added or erased.
std::vector<std::shared_ptr<NativeWindow>> ShellApp::windows() {
  std::lock_guard<std::mutex> lock(list_mu_);
  return windows_;
}

// Returns true when the program's handler has prevented the close; without a handler, or for a
// window no longer listed, the answer is false.
bool ShellApp::on_close_request(NativeWindow& w) {
  // The shared reference keeps the window's data alive even if the handler destroys the window.
  auto ref = find(w.label);
  if (!ref)
    return false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (assembly().window_event) {
    auto handle = window_handle(*this, ref);
    try {
      assembly().window_event(*this, *handle, event);
    } catch (const std::exception& e) {
      // The exception stops here because it must not unwind through GTK's C frames. Whatever the
      // handler set in the event before it threw still decides the result.
      std::fprintf(stderr, "window event handler failed: %s\n", e.what());
    }
  }
  return event.close_prevented;
}

void ShellApp::on_destroyed(NativeWindow& w) {
  loop_->require_main("a window's end");
  w.destroyed = true;
  // Calls hold this flag through PageLink::gone, so queued work can see that its page has left
  // even after the window's data is freed.
  w.page_gone->store(true);
  w.events.clear();
  std::lock_guard<std::mutex> lock(list_mu_);
  // Must stay the last step: the list may hold the last reference, after which w is gone.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& p) { return p.get() == &w; }),
                 windows_.end());
}

// ---- Page messages --------------------------------------------------------------------

void ShellApp::on_page_message(NativeWindow& w, const std::string& text, bool local_page,
                               Reply reply) {
  // Only the program's own pages may call anything, its own commands included:
  // a foreign document in one of our windows must not reach the core.
  if (!local_page)
    return (void)reply.reject_text("calls are refused to pages outside the program");
  auto msg = PageMessage::parse(text);
  if (!msg)
    return (void)reply.reject_text(msg.error());
  // A frame other than the one the bridge was given to has no token.
  if (msg->text("token") != w.token)
    return (void)reply.reject_text("calls are refused to pages outside the program");

  // The view's one message answer serves whatever the engine answers.
  class ViewLink final : public PageLink {
  public:
    ViewLink(ShellApp& app, NativeWindow& w, Reply reply)
        : app_(app), w_(w), reply_(std::move(reply)) {}
    const std::string& label() const override { return w_.label; }
    bool local_page() const override { return true; } // the others were refused above
    std::span<const Builtin> builtins() const override { return kBuiltins; }
    // Moves the reply out, so a second request would get an emptied one; page_message asks once on
    // each path.
    Reply reply(const std::string&) override { return std::move(reply_); }
    // A message without a text "bytes" is no error: the empty optional sends page_message on to
    // the JSON args.
    Result<std::optional<std::string>> bytes(const PageMessage& msg) override {
      auto encoded = msg.text("bytes");
      if (!encoded)
        return std::optional<std::string>();
      gsize size = 0;
      guchar* raw = g_base64_decode(encoded->c_str(), &size);
      std::string out(reinterpret_cast<const char*>(raw), size);
      // The decoded buffer belongs to GLib's allocator, hence the copy into a string and g_free.
      g_free(raw);
      return std::optional<std::string>(std::move(out));
    }
    std::set<std::string>& events() override { return w_.events; }
    PageGone gone() const override { return w_.page_gone; }
    void run_builtin(const Builtin& b) override {
      if (b.cmd == kStartDragging.cmd)
        app_.begin_drag(w_);
    }

  private:
    ShellApp& app_;
    NativeWindow& w_;
    Reply reply_;
  };
  // The link lives on the stack for this one message. What a call needs later, such as the reply
  // and the page's flag, is handed over to the Call and does not point back here.
  ViewLink link(*this, w, std::move(reply));
  page_message(*msg, link);
}

void ShellApp::begin_drag(NativeWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // A widget has no GdkWindow until it is realized, and then there is nothing to move.
  if (!gdk)
    return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer)
    return;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk, nullptr, &mask);
  // The button may already be up by the time the message arrives.
  if (!(mask & GDK_BUTTON1_MASK))
    return;
  gint x = 0, y = 0;
  // The position is in root coordinates, as the move call expects. The page's message carries no
  // GDK event, so the button is given as 1 and the time as GDK_CURRENT_TIME.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(gdk, pointer, 1, x, y, GDK_CURRENT_TIME);
}

} // namespace shell::gtk
