// The App of the GTK shell and the handling of page messages: the program's
// commands, and the shell's own built-ins under their grants.
#include <algorithm>
#include <cstdio>

#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

// The built-ins a page may send, keyed as the grants name them.
struct Builtin {
  const char* cmd;
  const char* area;
  const char* name;
};
constexpr Builtin kBuiltins[] = {
    {"listen", "event", "listen"},
    {"unlisten", "event", "unlisten"},
    {"drag", "window", "start_dragging"},
};

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

ShellApp::ShellApp(std::shared_ptr<MainLoop> loop, Assembly& assembly, const AppContext& context,
                   GtkOptions options, WebEnvironment env, std::vector<std::string> args)
    : loop_(std::move(loop)), assembly_(assembly), context_(context), options_(std::move(options)),
      env_(env), args_(std::move(args)), dialogs_(*loop_) {}

ShellApp::~ShellApp() = default;

// ---- App ------------------------------------------------------------------------------

std::shared_ptr<Window> ShellApp::get_window(const std::string& label) {
  auto w = find(label);
  return w ? window_handle(*this, std::move(w)) : nullptr;
}

Result<std::shared_ptr<Window>> ShellApp::create_window(const WindowConfig& cfg) {
  using Out = Result<std::shared_ptr<Window>>;
  return call_on_main<Out>(
      *loop_,
      [this, cfg]() -> Out {
        if (cfg.label.empty())
          return brenvo::err("a window needs a label");
        if (find(cfg.label))
          return brenvo::err("a window with label " + cfg.label + " already exists");
        auto made = make_native_window(*this, cfg);
        if (!made)
          return brenvo::err(made.error());
        auto w = *made;
        {
          std::lock_guard<std::mutex> lock(list_mu_);
          windows_.push_back(w);
        }
        if (auto st = attach_web_view(*this, *w, cfg); !st) {
          gtk_widget_destroy(w->window);
          return brenvo::err(st.error());
        }
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));
        if (cfg.visible)
          gtk_window_present(GTK_WINDOW(w->window));
        return window_handle(*this, w);
      },
      brenvo::err("the shell has ended"));
}

void ShellApp::emit(const std::string& event, const json& payload) {
  std::string script = event_delivery_script(event, dump(payload));
  loop_->post([this, event, script = std::move(script)] {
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

const std::vector<std::string>& ShellApp::args() const { return args_; }

// ---- Windows --------------------------------------------------------------------------

std::shared_ptr<NativeWindow> ShellApp::find(const std::string& label) {
  std::lock_guard<std::mutex> lock(list_mu_);
  for (const auto& w : windows_)
    if (w->label == label && !w->destroyed)
      return w;
  return nullptr;
}

std::vector<std::shared_ptr<NativeWindow>> ShellApp::windows() {
  std::lock_guard<std::mutex> lock(list_mu_);
  return windows_;
}

bool ShellApp::on_close_request(NativeWindow& w) {
  auto ref = find(w.label);
  if (!ref)
    return false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (assembly_.window_event) {
    auto handle = window_handle(*this, ref);
    try {
      assembly_.window_event(*this, *handle, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window event handler failed: %s\n", e.what());
    }
  }
  return event.close_prevented;
}

void ShellApp::on_destroyed(NativeWindow& w) {
  w.destroyed = true;
  w.events.clear();
  std::lock_guard<std::mutex> lock(list_mu_);
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& p) { return p.get() == &w; }),
                 windows_.end());
}

void ShellApp::shut_down() {
  dialogs_.close();
  for (const auto& w : windows())
    if (!w->destroyed)
      gtk_widget_destroy(w->window);
  tray_.clear();
}

// ---- Page messages --------------------------------------------------------------------

void ShellApp::on_page_message(NativeWindow& w, const std::string& text, bool local_page,
                               Reply reply) {
  // Only the program's own pages may call anything, its own commands included:
  // a foreign document in one of our windows must not reach the core.
  if (!local_page)
    return (void)reply.reject_text("calls are refused to pages outside the program");
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object())
    return (void)reply.reject_text("a message is one JSON object");
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_string())
      return std::nullopt;
    return it->get<std::string>();
  };
  // A frame other than the one the bridge was given to has no token.
  if (str("token") != w.token)
    return (void)reply.reject_text("calls are refused to pages outside the program");
  const std::string cmd = str("cmd").value_or("");

  if (cmd == "invoke") {
    auto name = str("name");
    if (!name || name->empty())
      return (void)reply.reject_text("invoke needs a text \"name\"");
    Call call;
    call.name = *name;
    call.window_label = w.label;
    if (auto bytes = str("bytes")) {
      gsize size = 0;
      guchar* raw = g_base64_decode(bytes->c_str(), &size);
      call.payload.is_bytes = true;
      call.payload.bytes.assign(reinterpret_cast<const char*>(raw), size);
      g_free(raw);
    } else {
      call.payload.value = msg.contains("args") ? msg["args"] : json::object();
    }
    call.reply = std::move(reply);
    bool handled = false;
    try {
      handled = assembly_.command && assembly_.command(*this, call);
    } catch (const std::exception& e) {
      call.reply.reject_text("command " + call.name + " failed: " + e.what());
      return;
    }
    if (!handled)
      call.reply.reject_text(command_not_found_text(call.name));
    return;
  }

  const Builtin* builtin = nullptr;
  for (const auto& b : kBuiltins)
    if (cmd == b.cmd)
      builtin = &b;
  if (!builtin)
    return (void)reply.reject_text("unknown cmd \"" + cmd + "\"");
  if (!builtin_allowed(context_, builtin->area, builtin->name, w.label, local_page))
    return (void)reply.reject_text(shell::builtin_refused_text(builtin->area, builtin->name, w.label));

  if (cmd == "drag") {
    begin_drag(w);
    return (void)reply.resolve("null");
  }
  auto event = str("event");
  if (!event)
    return (void)reply.reject_text(cmd + " needs a text \"event\"");
  if (cmd == "listen")
    w.events.insert(*event);
  else
    w.events.erase(*event);
  reply.resolve("null");
}

void ShellApp::begin_drag(NativeWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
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
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(gdk, pointer, 1, x, y, GDK_CURRENT_TIME);
}

} // namespace shell::gtk
