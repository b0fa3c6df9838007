// The App of the loopback shell; also the Host the network side talks to.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "shell/loopback/dialogs.h"
#include "shell/loopback/internal.h"
#include "shell/loopback/windows.h"

namespace shell::loopback {

class LoopbackApp final : public App, public Host {
public:
  // loop and assembly must outlive the app.
  LoopbackApp(MainLoop& loop, Assembly& assembly, const AppContext& context,
              std::vector<std::string> args);

  // Events go nowhere until the server is attached, and again once it is detached.
  void attach(Server* server) { server_.store(server); }
  // Releases every waiting dialog, cancelled; for the shutdown.
  void close_dialogs() { dialogs_.close(); }

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& cfg) override;
  void emit(const std::string& event, const json& payload) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  Status create_tray(const TraySpec& menu) override;
  Dialogs& dialogs() override;
  const std::vector<std::string>& args() const override;

  void invoke(Call call) override;
  void press_tray(const std::string& id, Reply reply) override;
  void request_close(const std::string& label, Reply reply) override;
  void answer_dialog(std::optional<std::string> path, Reply reply) override;
  void describe(Reply reply) override;
  std::string banner() const override;
  bool builtin_allowed(std::string_view area, std::string_view name, const std::string& label,
                       bool local_page) const override;

private:
  MainLoop& loop_;
  Assembly& assembly_;
  std::vector<std::string> args_;
  std::string banner_;
  AppContext grants_; // only the grants are kept
  std::shared_ptr<WindowRegistry> windows_;
  LoopbackDialogs dialogs_;
  std::atomic<Server*> server_{nullptr};
  std::mutex tray_mu_;
  std::optional<TraySpec> tray_;
};

} // namespace shell::loopback
