// The App of the loopback shell; also the Host the network side talks to.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "shell/engine.h"
#include "shell/loopback/dialogs.h"
#include "shell/loopback/internal.h"
#include "shell/loopback/windows.h"

namespace shell::loopback {

class LoopbackApp final : public Engine, public Host {
public:
  // loop, assembly and context must outlive the app.
  LoopbackApp(MainLoop& loop, Assembly& assembly, const AppContext& context,
              LoopbackOptions options, std::vector<std::string> args);

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& cfg) override;
  void emit(const std::string& event, const ordered_json& payload) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  Status create_tray(const TraySpec& menu) override;
  Dialogs& dialogs() override;

  void page_message(const PageMessage& msg, PageLink& page) override {
    Engine::page_message(msg, page);
  }
  void press_tray(const std::string& id, Reply reply) override;
  void request_close(const std::string& label, Reply reply) override;
  void answer_dialog(std::optional<std::string> path, Reply reply) override;
  void describe(Reply reply) override;
  std::string banner() const override;

private:
  // The token, the socket and the listening line.
  Status open_impl() override;
  int loop_impl() override;
  // Dialogs first: a released worker may still get its answer out.
  void close_impl() override;
  // Commands run on the main thread, as they do on the desktop.
  void deliver_impl(Call call) override;

  MainLoop& loop_;
  LoopbackOptions options_;
  std::string banner_;
  std::shared_ptr<WindowRegistry> windows_;
  LoopbackDialogs dialogs_;
  std::unique_ptr<Server> server_;
  std::string address_file_; // where a later start finds our address; empty: none written
  std::atomic<Server*> attached_{nullptr}; // events go nowhere without the server
  std::mutex tray_mu_;
  std::optional<TraySpec> tray_;
};

} // namespace shell::loopback
