// Window state of the loopback shell and the handles the core holds.
#include "shell/loopback/windows.h"

#include <algorithm>

namespace shell::loopback {

namespace {

// Shared by destroy, apply and read, so a stale handle gets the same message whichever call it
// makes.
brenvo::Error destroyed_error(const WindowState& w) {
  return brenvo::err("window " + w.label + " is destroyed");
}

// A handle is cheap and made per lookup; it keeps the registry alive rather
// than the registry keeping handles, so no ownership cycle forms.
class LoopbackWindow final : public Window {
public:
  LoopbackWindow(std::shared_ptr<WindowRegistry> registry, std::shared_ptr<WindowState> state)
      : registry_(std::move(registry)), state_(std::move(state)) {}

  // Goes straight to the state, so it still answers after the window is destroyed, when the calls
  // that go through the registry return an error.
  std::string label() const override { return state_->label; }
  Status show() override { return registry_->apply(state_, WindowOp::Show); }
  Status hide() override { return registry_->apply(state_, WindowOp::Hide); }
  Status set_focus() override { return registry_->apply(state_, WindowOp::Focus); }
  Status unminimize() override { return registry_->apply(state_, WindowOp::Unminimize); }
  Status minimize() override { return registry_->apply(state_, WindowOp::Minimize); }
  Status maximize() override { return registry_->apply(state_, WindowOp::Maximize); }
  Status unmaximize() override { return registry_->apply(state_, WindowOp::Unmaximize); }
  // The three queries differ only in the member pointer they pass; read does the locking and the
  // destroyed check for them.
  Result<bool> is_maximized() override { return registry_->read(state_, &WindowState::maximized); }
  Result<bool> is_visible() override { return registry_->read(state_, &WindowState::visible); }
  Result<bool> is_focused() override { return registry_->read(state_, &WindowState::focused); }
  Status set_always_on_top(bool on) override {
    return registry_->apply(state_, on ? WindowOp::TopOn : WindowOp::TopOff);
  }
  Status center() override { return registry_->apply(state_, WindowOp::Center); }
  Status set_inner_size(int width, int height) override {
    return registry_->resize(state_, width, height);
  }
  Status destroy() override { return registry_->destroy(state_); }

private:
  std::shared_ptr<WindowRegistry> registry_;
  std::shared_ptr<WindowState> state_; // the label never changes, so reading it needs no lock
};

} // namespace

// shared_from_this needs the registry itself to be owned by a shared_ptr and throws
// std::bad_weak_ptr otherwise. Two handles to one window are distinct objects over the same state,
// so compare labels, not handle pointers.
std::shared_ptr<Window> WindowRegistry::handle(std::shared_ptr<WindowState> w) {
  return std::make_shared<LoopbackWindow>(shared_from_this(), std::move(w));
}

// Builds the state from the fitted config, not the one asked for, and fails on an empty or already
// used label. Nothing is registered on failure.
Result<std::shared_ptr<Window>> WindowRegistry::create(const WindowConfig& asked) {
  const WindowConfig cfg = fit_to_area(asked, area());
  if (cfg.label.empty())
    return brenvo::err("a window needs a label");
  auto w = std::make_shared<WindowState>();
  w->label = cfg.label;
  w->title = cfg.title;
  w->visible = cfg.visible;
  w->always_on_top = cfg.always_on_top;
  w->centered = cfg.center;
  w->config = cfg;
  {
    // The duplicate check, the focus choice and the insertion share one lock. Split up, two
    // concurrent creates could both take the same label or both start focused.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& other : windows_)
      if (other->label == cfg.label)
        return brenvo::err("a window with label " + cfg.label + " already exists");
    bool any_focused =
        std::any_of(windows_.begin(), windows_.end(), [](const auto& o) { return o->focused; });
    // Only a visible window can start focused, and only if no other is. Creating visible "a" and
    // then visible "b" leaves "a" focused and "b" not.
    w->focused = w->visible && !any_focused;
    // Copied rather than moved, because w is still needed for the handle below.
    windows_.push_back(w);
  }
  return handle(std::move(w));
}

// Returns null for an unknown label. The loop needs no early exit, since create keeps labels
// unique and at most one entry matches.
std::shared_ptr<Window> WindowRegistry::find(const std::string& label) {
  std::shared_ptr<WindowState> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& w : windows_)
      if (w->label == label)
        found = w;
  }
  return found ? handle(std::move(found)) : nullptr;
}

bool WindowRegistry::destroy(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->label == label; });
  if (it == windows_.end())
    return false;
  forget(it);
  return true;
}

// Matches by pointer, not label. If "main" is destroyed and created again, a handle to the first
// "main" gets an error here instead of removing the second.
Status WindowRegistry::destroy(const std::shared_ptr<WindowState>& w) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(windows_.begin(), windows_.end(), w);
  if (it == windows_.end())
    return destroyed_error(*w);
  forget(it);
  return {};
}

// The caller must hold mu_ and pass a valid iterator, which is unusable afterwards. Handles may
// outlive the registry entry, so the flag is what tells them the window is gone. Focus passes to
// no other window.
void WindowRegistry::forget(std::vector<std::shared_ptr<WindowState>>::iterator it) {
  (*it)->destroyed = true;
  (*it)->focused = false;
  // Must come last: the erase can release the last reference to the state.
  windows_.erase(it);
}

// Lists live windows in creation order; destroyed ones have already left the vector. Width and
// height are the current fitted values, as resize writes them back into config.
nlohmann::ordered_json WindowRegistry::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  auto out = nlohmann::ordered_json::array();
  for (const auto& w : windows_) {
    out.push_back({{"label", w->label},
                   {"title", w->title},
                   {"visible", w->visible},
                   {"minimized", w->minimized},
                   {"maximized", w->maximized},
                   {"focused", w->focused},
                   {"alwaysOnTop", w->always_on_top},
                   {"centered", w->centered},
                   {"url", w->config.url},
                   {"width", w->config.width},
                   {"height", w->config.height},
                   {"minWidth", w->config.min_width},
                   {"minHeight", w->config.min_height},
                   {"decorated", w->config.decorations},
                   {"transparent", w->config.transparent},
                   {"shadow", w->config.shadow},
                   {"skipTaskbar", w->config.skip_taskbar},
                   {"resizable", w->config.resizable},
                   {"initScript", w->config.init_script}});
  }
  return out;
}

// Each operation changes only its own flag, except Hide and Focus. Show, for example, neither
// focuses nor unminimizes. Repeating an operation succeeds and changes nothing.
Status WindowRegistry::apply(const std::shared_ptr<WindowState>& w, WindowOp op) {
  std::lock_guard<std::mutex> lock(mu_);
  if (w->destroyed)
    return destroyed_error(*w);
  switch (op) {
  case WindowOp::Show:
    w->visible = true;
    break;
  case WindowOp::Hide:
    // A hidden window holds no keyboard.
    w->visible = false;
    // No other window takes over the focus. If the focused window is hidden, none is focused until
    // a Focus call or the next visible create.
    w->focused = false;
    break;
  // Clearing every window first, w included, keeps at most one focused; setting w before the loop
  // would lose its focus again.
  case WindowOp::Focus:
    for (const auto& other : windows_)
      other->focused = false;
    w->focused = true;
    break;
  case WindowOp::Unminimize:
    w->minimized = false;
    break;
  case WindowOp::Minimize:
    w->minimized = true;
    break;
  case WindowOp::Maximize:
    w->maximized = true;
    break;
  case WindowOp::Unmaximize:
    w->maximized = false;
    break;
  case WindowOp::TopOn:
    w->always_on_top = true;
    break;
  case WindowOp::TopOff:
    w->always_on_top = false;
    break;
  case WindowOp::Center:
    w->centered = true;
    break;
  }
  return {};
}

// Stores the size after fit_size has adjusted it to the area, so a snapshot can show other numbers
// than the caller passed.
Status WindowRegistry::resize(const std::shared_ptr<WindowState>& w, int width, int height) {
  const auto fitted = fit_size(width, height, area());
  std::lock_guard<std::mutex> lock(mu_);
  if (w->destroyed)
    return destroyed_error(*w);
  std::tie(w->config.width, w->config.height) = fitted;
  return {};
}

// The flag is copied out under the lock, so another thread may change it before the caller looks
// at the result.
Result<bool> WindowRegistry::read(const std::shared_ptr<WindowState>& w,
                                  bool WindowState::*field) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (w->destroyed)
    return destroyed_error(*w);
  return (*w).*field;
}

} // namespace shell::loopback
