// The application side of the loopback shell: the App the core sees, and the
// answers to what pages and test clients ask over the network.
#include "shell/loopback/app.h"

#include <algorithm>

#include "shell/loopback/wire.h"

namespace shell::loopback {

LoopbackApp::LoopbackApp(MainLoop& loop, Assembly& assembly, const AppContext& context,
                         std::vector<std::string> args)
    : loop_(loop), assembly_(assembly), args_(std::move(args)),
      windows_(std::make_shared<WindowRegistry>()) {
  std::string name = context.product_name;
  if (!context.version.empty())
    name += (name.empty() ? "" : " ") + context.version;
  banner_ = (name.empty() ? std::string() : name + " - ") + "loopback shell host";
  grants_.grants = context.grants;
}

// ---- App ---------------------------------------------------------------------------

std::shared_ptr<Window> LoopbackApp::get_window(const std::string& label) {
  return windows_->find(label);
}

Result<std::shared_ptr<Window>> LoopbackApp::create_window(const WindowConfig& cfg) {
  return windows_->create(cfg);
}

void LoopbackApp::emit(const std::string& event, const json& payload) {
  if (Server* s = server_.load())
    s->emit(event, payload);
}

void LoopbackApp::post(std::function<void()> fn) { loop_.post(std::move(fn)); }

void LoopbackApp::exit(int code) { loop_.exit(code); }

Status LoopbackApp::create_tray(const TraySpec& menu) {
  std::lock_guard<std::mutex> lock(tray_mu_);
  tray_ = menu;
  return {};
}

Dialogs& LoopbackApp::dialogs() { return dialogs_; }

const std::vector<std::string>& LoopbackApp::args() const { return args_; }

// ---- Host --------------------------------------------------------------------------

void LoopbackApp::invoke(Call call) {
  loop_.post([this, call = std::move(call)]() mutable {
    bool handled = false;
    try {
      handled = assembly_.command && assembly_.command(*this, call);
    } catch (const std::exception& e) {
      call.reply.reject_text("command " + call.name + " failed: " + e.what());
      return;
    }
    if (!handled)
      call.reply.reject_text(command_not_found_text(call.name));
  });
}

void LoopbackApp::press_tray(const std::string& id, Reply reply) {
  loop_.post([this, id, reply]() mutable {
    std::optional<TraySpec> tray;
    {
      std::lock_guard<std::mutex> lock(tray_mu_);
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
    if (assembly_.window_event)
      assembly_.window_event(*this, *window, event);
    if (!event.close_prevented)
      windows_->destroy(label);
    reply.resolve(json{{"prevented", event.close_prevented}}.dump());
  });
}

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

bool LoopbackApp::builtin_allowed(std::string_view area, std::string_view name,
                                  const std::string& label, bool local_page) const {
  return shell::builtin_allowed(grants_, area, name, label, local_page);
}

} // namespace shell::loopback
