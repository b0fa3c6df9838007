// The application side of the loopback shell: the App the core sees, and the
// answers to what pages and test clients ask over the network.
#include "shell/loopback/app.h"

#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "platform/files.h"
#include "shell/loopback/wire.h"

namespace shell::loopback {

// Joins the engine to the network server. Requests from the server's network thread become
// functions posted to the main loop, where window and tray requests are handled, and each answer
// goes back through the Reply that came with the request. Dialog answers alone skip the loop.
// open_impl starts the server and publishes it in attached_, which emit reads; close_impl undoes
// this. The tray is shared under tray_mu_.
LoopbackApp::LoopbackApp(MainLoop& loop, Assembly& assembly, const AppContext& context,
                         LoopbackOptions options, std::vector<std::string> args)
    : Engine(assembly, context, std::move(args)), loop_(loop), options_(std::move(options)),
      windows_(std::make_shared<WindowRegistry>(options_.work_area)) {
  std::string name = context.product_name;
  if (!context.version.empty())
    name += (name.empty() ? "" : " ") + context.version;
  // Name "X" with version "1.2" gives "X 1.2 - loopback shell host"; with both empty only the last
  // three words remain.
  banner_ = (name.empty() ? std::string() : name + " - ") + "loopback shell host";
}

// ---- Engine ------------------------------------------------------------------------

Status LoopbackApp::open_impl() {
  auto token = random_token();
  if (!token)
    return brenvo::err(token.error());
  // A second secret beside the page token: the server takes the tray, close, dialog and windows
  // verbs only from connections that showed it.
  auto control = random_token();
  if (!control)
    return brenvo::err(control.error());
  Pages pages{options_.assets, options_.asset_table, context().csp};
  auto server = start_server(options_.port, *token, *control, std::move(pages), *this);
  if (!server)
    return brenvo::err(server.error());
  server_ = std::move(*server);
  // Until this is set, emit silently drops its events.
  attached_.store(server_.get());
  const std::string url = server_->url();
  if (options_.print_listening) {
    std::fputs(("listening " + url + "\n").c_str(), stdout);
    // A piped stdout is block-buffered, so without the flush a parent waiting for this line could
    // wait indefinitely.
    std::fflush(stdout);
  }
  if (options_.on_listening)
    options_.on_listening(url);
  // Only the guard's holder speaks for the home; a host without the guard
  // (in-process tests) is not the one a second start hands over to.
  if (assembly().second_instance) {
    // Mode 0600 because the address carries both secrets. A failed write does not fail the start;
    // address_file_ is then left unset and close_impl removes nothing.
    if (auto file = loopback_address_file(context());
        file && brenvo::write_file_atomic(*file, "listening " + url + "\n", 0600))
      address_file_ = *file;
  }
  return {};
}

int LoopbackApp::loop_impl() { return loop_.run(); }

void LoopbackApp::close_impl() {
  if (!server_)
    return;
  // Dialogs go first: this wakes callers blocked in a dialog with no choice made, since no answer
  // can reach them once the server has stopped.
  dialogs_.close();
  server_->stop();
  // server_ itself is kept, so an emit that loaded the pointer just before still calls a live
  // object, which drops the event because its network is gone.
  attached_.store(nullptr);
  if (!address_file_.empty())
    (void)platform::remove_file(address_file_);
}

void LoopbackApp::deliver_impl(Call call) {
  loop_.post([this, call = std::move(call)]() mutable { dispatch(call); });
}

// ---- App ---------------------------------------------------------------------------

std::shared_ptr<Window> LoopbackApp::get_window(const std::string& label) {
  return windows_->find(label);
}

Result<std::shared_ptr<Window>> LoopbackApp::create_window(const WindowConfig& cfg) {
  const auto& refused = options_.refused_windows;
  if (std::find(refused.begin(), refused.end(), cfg.label) != refused.end())
    return brenvo::err("the test host refuses window " + cfg.label);
  return windows_->create(cfg);
}

void LoopbackApp::emit(const std::string& event, const ordered_json& payload) {
  if (Server* s = attached_.load())
    s->emit(event, payload);
}

void LoopbackApp::post(std::function<void()> fn) { loop_.post(std::move(fn)); }

// The first code given wins. Functions still queued are dropped unrun, and a Reply they own
// answers with an error when destroyed.
void LoopbackApp::exit(int code) { loop_.exit(code); }

Status LoopbackApp::create_tray(const TraySpec& menu) {
  std::lock_guard<std::mutex> lock(tray_mu_);
  tray_ = menu;
  return {};
}

Dialogs& LoopbackApp::dialogs() { return dialogs_; }

// ---- Host --------------------------------------------------------------------------

void LoopbackApp::press_tray(const std::string& id, Reply reply) {
  loop_.post([this, id, reply]() mutable {
    std::optional<TraySpec> tray;
    {
      std::lock_guard<std::mutex> lock(tray_mu_);
      // A copy, so a handler that calls create_tray does not destroy the on_menu it is running in.
      tray = tray_;
    }
    if (!tray)
      return (void)reply.reject_text("no tray was created");
    bool known = std::any_of(tray->items.begin(), tray->items.end(),
                             [&](const TrayItem& i) { return i.id == id; });
    if (!known)
      return (void)reply.reject_text("no tray item " + id);
    // Outside the lock: the handler may well replace the tray.
    if (tray->on_menu)
      tray->on_menu(*this, id);
    // Sent after the handler returns, so a client holding the answer knows the handler has
    // finished.
    reply.resolve("null");
  });
}

void LoopbackApp::request_close(const std::string& label, Reply reply) {
  loop_.post([this, label, reply]() mutable {
    auto window = windows_->find(label);
    if (!window)
      return (void)reply.reject_text("no window " + label);
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    if (assembly().window_event)
      assembly().window_event(*this, *window, event);
    // Read only after the handler has run: a handler that sets it keeps the window registered, and
    // the client gets {"prevented":true}.
    if (!event.close_prevented)
      windows_->destroy(label);
    reply.resolve(json{{"prevented", event.close_prevented}}.dump());
  });
}

// An empty path means cancel. With no dialog open the answer is stored for the next one, and the
// reply says {"waiting":false}.
void LoopbackApp::answer_dialog(std::optional<std::string> path, Reply reply) {
  // Straight from the network thread: the dialog's caller blocks a worker,
  // and the main loop may be the one waiting on that worker.
  reply.resolve(wire::dump(dialogs_.answer(std::move(path))));
}

void LoopbackApp::describe(Reply reply) {
  loop_.post([this, reply]() mutable {
    nlohmann::ordered_json out;
    out["windows"] = windows_->snapshot();
    std::lock_guard<std::mutex> lock(tray_mu_);
    if (!tray_) {
      out["tray"] = nullptr;
    } else {
      auto items = nlohmann::ordered_json::array();
      for (const auto& i : tray_->items)
        items.push_back({{"id", i.id}, {"text", i.text}});
      out["tray"] = {{"tooltip", tray_->tooltip}, {"items", std::move(items)}};
    }
    reply.resolve(wire::dump(out));
  });
}

std::string LoopbackApp::banner() const { return banner_; }

} // namespace shell::loopback
