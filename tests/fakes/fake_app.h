// In-memory shell for core tests: windows with state and injectable
// failures, recorded events, tray and exit; posted work runs inline.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/shell.h"

namespace fake {

using brenvo::Result;
using brenvo::Status;

// What windows were asked to do, in order, as "op label" lines.
struct OpLog {
  // Guards lines; a FakeApp hands one log to all the windows it makes, so their entries interleave
  // in call order.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
};

// Operations go through op() and queries through query(), which decide between failure and the
// stored state. The public fields take no lock: tests preset or read them directly, and a preset
// state leaves no line in the log.
class FakeWindow : public shell::Window {
public:
  // A window built without a log gets one of its own; FakeApp passes its shared one instead.
  explicit FakeWindow(std::string label, std::shared_ptr<OpLog> log = std::make_shared<OpLog>())
      : label_(std::move(label)), log_(std::move(log)) {}

  std::string label() const override { return label_; }
  Status show() override {
    // With show_keeps_hidden set, this also hides a window that was visible before.
    return op("show", [&] { visible = !show_keeps_hidden; });
  }
  Status hide() override {
    return op("hide", [&] { visible = false; });
  }
  Status set_focus() override {
    return op("focus", [&] { focused = true; });
  }
  Status unminimize() override {
    return op("unminimize", [&] { minimized = false; });
  }
  Status minimize() override {
    return op("minimize", [&] { minimized = true; });
  }
  Status maximize() override {
    return op("maximize", [&] { maximized = true; });
  }
  Status unmaximize() override {
    return op("unmaximize", [&] { maximized = false; });
  }
  Result<bool> is_maximized() override { return query(maximized); }
  Result<bool> is_visible() override { return query(visible); }
  Result<bool> is_focused() override { return query(focused); }
  Status set_always_on_top(bool on) override {
    // The direction is part of the logged name: "top main" for true, "untop main" for false.
    return op(on ? "top" : "untop", [&] { on_top = on; });
  }
  Status center() override {
    return op("center", [&] { centered = true; });
  }
  Status set_inner_size(int w, int h) override {
    return op("size", [&] {
      width = w;
      height = h;
    });
  }
  Status destroy() override {
    // destroyed is set before the hook runs, so from then on operations and queries fail, and a
    // second destroy() is logged but does not run the hook again. The hook may drop the app's
    // reference to this window, so the caller must hold its own shared_ptr during the call.
    return op("destroy", [&] {
      destroyed = true;
      if (on_destroy)
        on_destroy();
    });
  }

  bool visible = true, focused = false, minimized = false, maximized = false, on_top = false;
  bool centered = false, destroyed = false;
  int width = 0, height = 0; // as last set_inner_size set them
  bool fail_ops = false, fail_queries = false;
  bool show_keeps_hidden = false; // show() succeeds, yet the window stays invisible
  std::function<void()> on_destroy;

private:
  template <class F> Status op(const char* name, F f) {
    // Logged before the failure check, so the log lists attempts, not successes. With fail_ops
    // set, hide() on "main" still adds "hide main" but returns an error and leaves visible as it
    // was.
    log_->add(std::string(name) + " " + label_);
    if (fail_ops || destroyed)
      return brenvo::err("window gone");
    f();
    return {};
  }
  Result<bool> query(bool value) const {
    if (fail_queries || destroyed)
      return brenvo::err("query failed");
    return value;
  }
  std::string label_;
  std::shared_ptr<OpLog> log_;
};

// One scripted answer serves all three dialogs and stays until the test changes it; nullopt is the
// initial answer. Only pick_folder keeps the options it was given.
class FakeDialogs : public shell::Dialogs {
public:
  std::optional<std::string> answer;
  std::optional<shell::DialogOptions> asked; // the last folder dialog's options
  std::optional<std::string> pick_folder(const shell::DialogOptions& opts) override {
    asked = opts;
    return answer;
  }
  std::optional<std::string> open_file(const shell::DialogOptions&) override { return answer; }
  std::optional<std::string> save_file(const shell::DialogOptions&) override { return answer; }
};

class FakeApp : public shell::App {
public:
  explicit FakeApp(std::vector<std::string> args = {"brenvo"}) : args_(std::move(args)) {}

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, ops);
    // The hook is stored inside the window itself, so capturing the shared_ptr would make a cycle
    // and the window would never be freed.
    std::weak_ptr<FakeWindow> weak = w;
    w->on_destroy = [this, label, weak] {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = windows_.find(label);
      // The label may belong to a newer window by now. After add_window("main") twice, destroying
      // the first finds the second in the map, sees a different pointer and leaves it there.
      if (it != windows_.end() && it->second == weak.lock())
        windows_.erase(it);
    };
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces a window already under this label; the duplicate check is in create_window only.
    windows_[label] = w;
    return w;
  }
  // Gives tests the concrete type, with its flags and state, where get_window gives the interface.
  // Both return nullptr for a label never added or already destroyed.
  std::shared_ptr<FakeWindow> window(const std::string& label) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  std::shared_ptr<shell::Window> get_window(const std::string& label) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  // Builds hidden or visible as the config says; fail_create refuses with its text.
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig& cfg) override {
    ops->add("create " + cfg.label);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded ahead of both refusals. fail_create is tested before the duplicate label, so its
      // text wins when both apply.
      built.push_back(cfg);
      if (fail_create)
        return brenvo::err(*fail_create);
      if (windows_.count(cfg.label))
        return brenvo::err("a window with label " + cfg.label + " already exists");
    }
    // The block above has released mu_ by now; add_window locks it again, and a std::mutex locked
    // twice by one thread would deadlock.
    auto w = add_window(cfg.label);
    w->visible = cfg.visible;
    return std::shared_ptr<shell::Window>(w);
  }
  // Kept as sent, members in the sender's order, so tests see that order.
  void emit(const std::string& event, const shell::ordered_json& payload) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events.emplace_back(event, payload);
    }
    if (on_emit)
      on_emit(event, payload);
  }
  // The work is finished before post() returns, on the caller's thread, so a caller must not hold
  // a lock that fn needs.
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

  std::vector<std::pair<std::string, shell::ordered_json>> events_copy() {
    std::lock_guard<std::mutex> lock(mu_);
    return events;
  }
  // The events so far, taken out, as `tab="shots",visible=true`: each name
  // after its ':' and its payload's JSON.
  std::string take_events() {
    // Reading and clearing happen under one lock, so an event emitted meanwhile lands either in
    // this result or in the next one.
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    // The cut is after the first ':', so "a:b:c" becomes "b:c". A name without ':' stays whole,
    // because npos + 1 wraps to 0.
    for (const auto& [name, payload] : events)
      out += (out.empty() ? "" : ",") + name.substr(name.find(':') + 1) + "=" + payload.dump();
    events.clear();
    return out;
  }

  // Seen after recording, outside the lock; set before the app is used.
  std::function<void(const std::string&, const shell::ordered_json&)> on_emit;
  // Empty until exit() is called; a later call overwrites the code, and the test process keeps
  // running.
  std::optional<int> exit_code;
  std::optional<shell::TraySpec> tray;
  bool fail_tray = false;
  std::optional<std::string> fail_create;
  std::vector<shell::WindowConfig> built; // every create_window, refused ones too
  std::shared_ptr<OpLog> ops = std::make_shared<OpLog>();
  std::vector<std::pair<std::string, shell::ordered_json>> events;
  FakeDialogs dialogs_;

private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::string> args_;
};

// An object's member names in their order, to check a payload's order.
inline std::vector<std::string> keys(const shell::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items())
    out.push_back(item.key());
  return out;
}

// A call whose answer is captured.
struct CapturedCall {
  shell::Call call;
  // The lock and the answers are held by shared_ptr so that the reply callback and copies of this
  // struct work on the same list.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<bool, std::string>>> answers =
      std::make_shared<std::vector<std::pair<bool, std::string>>>();

  CapturedCall(std::string name, shell::json args, std::string label = "main") {
    call.name = std::move(name);
    call.payload.value = std::move(args);
    call.window_label = std::move(label);
    // The callback captures these copies rather than this, so a reply that comes after the
    // CapturedCall was moved or destroyed still has a valid place to write.
    auto m = mu;
    auto a = answers;
    call.reply = shell::Reply([m, a](bool ok, const std::string& v) {
      std::lock_guard<std::mutex> lock(*m);
      // Appended, not overwritten, so a call answered twice shows up as two entries.
      a->emplace_back(ok, v);
    });
  }
  std::vector<std::pair<bool, std::string>> got() {
    std::lock_guard<std::mutex> lock(*mu);
    return *answers;
  }
};

} // namespace fake
