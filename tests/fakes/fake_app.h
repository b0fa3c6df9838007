// In-memory shell for core tests: windows with state and injectable
// failures, recorded events, tray and exit; posted work runs inline.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "shell/shell.h"

namespace fake {

using brenvo::Result;
using brenvo::Status;

class FakeWindow : public shell::Window {
public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  Status show() override {
    return op([&] { visible = true; });
  }
  Status hide() override {
    return op([&] { visible = false; });
  }
  Status set_focus() override {
    return op([&] { focused = true; });
  }
  Status unminimize() override {
    return op([&] { minimized = false; });
  }
  Status minimize() override {
    return op([&] { minimized = true; });
  }
  Status maximize() override {
    return op([&] { maximized = true; });
  }
  Status unmaximize() override {
    return op([&] { maximized = false; });
  }
  Result<bool> is_maximized() override {
    if (fail_queries)
      return brenvo::err("query failed");
    return maximized;
  }
  Result<bool> is_visible() override { return visible; }
  Status set_always_on_top(bool on) override {
    return op([&] { on_top = on; });
  }

  bool visible = true, focused = false, minimized = false, maximized = false, on_top = false;
  bool fail_ops = false, fail_queries = false;
  std::vector<std::string> calls;

private:
  template <class F> Status op(F f) {
    if (fail_ops)
      return brenvo::err("window gone");
    f();
    return {};
  }
  std::string label_;
};

class FakeDialogs : public shell::Dialogs {
public:
  std::optional<std::string> answer;
  std::optional<std::string> pick_folder(const shell::DialogOptions&) override { return answer; }
  std::optional<std::string> open_file(const shell::DialogOptions&) override { return answer; }
  std::optional<std::string> save_file(const shell::DialogOptions&) override { return answer; }
};

class FakeApp : public shell::App {
public:
  explicit FakeApp(std::vector<std::string> args = {"brenvo"}) : args_(std::move(args)) {}

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard<std::mutex> lock(mu_);
    windows_[label] = w;
    return w;
  }

  std::shared_ptr<shell::Window> get_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig& cfg) override {
    return std::shared_ptr<shell::Window>(add_window(cfg.label));
  }
  void emit(const std::string& event, const shell::ordered_json& ordered) override {
    const shell::json payload(ordered);
    {
      std::lock_guard<std::mutex> lock(mu_);
      events.emplace_back(event, payload);
    }
    if (on_emit)
      on_emit(event, payload);
  }
  void post(std::function<void()> fn) override { fn(); }
  void exit(int code) override {
    std::lock_guard<std::mutex> lock(mu_);
    exit_code = code;
  }
  Status create_tray(const shell::TraySpec& menu) override {
    if (fail_tray)
      return brenvo::err("tray failed");
    tray = menu;
    return {};
  }
  shell::Dialogs& dialogs() override { return dialogs_; }
  const std::vector<std::string>& args() const override { return args_; }

  std::vector<std::pair<std::string, shell::json>> events_copy() {
    std::lock_guard<std::mutex> lock(mu_);
    return events;
  }

  // Seen after recording, outside the lock; set before the app is used.
  std::function<void(const std::string&, const shell::json&)> on_emit;
  std::optional<int> exit_code;
  std::optional<shell::TraySpec> tray;
  bool fail_tray = false;
  std::vector<std::pair<std::string, shell::json>> events;
  FakeDialogs dialogs_;

private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::string> args_;
};

// A call whose answer is captured.
struct CapturedCall {
  shell::Call call;
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<bool, std::string>>> answers =
      std::make_shared<std::vector<std::pair<bool, std::string>>>();

  CapturedCall(std::string name, shell::json args, std::string label = "main") {
    call.name = std::move(name);
    call.payload.value = std::move(args);
    call.window_label = std::move(label);
    auto m = mu;
    auto a = answers;
    call.reply = shell::Reply([m, a](bool ok, const std::string& v) {
      std::lock_guard<std::mutex> lock(*m);
      a->emplace_back(ok, v);
    });
  }
  std::vector<std::pair<bool, std::string>> got() {
    std::lock_guard<std::mutex> lock(*mu);
    return *answers;
  }
};

} // namespace fake
