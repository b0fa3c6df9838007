// Windows of the loopback shell: state only, by label, in creation order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::loopback {

struct WindowState {
  std::string label;
  std::string title;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool always_on_top = false;
  bool centered = false;  // when built so, or centred since
  bool destroyed = false; // handles outlive the window; their calls then fail
  WindowConfig config;    // as built (the size as last set), for tests to read back
};

enum class WindowOp {
  Show,
  Hide,
  Focus,
  Unminimize,
  Minimize,
  Maximize,
  Unmaximize,
  TopOn,
  TopOff,
  Center
};

// Thread-safe: core code touches windows from worker threads too.
class WindowRegistry : public std::enable_shared_from_this<WindowRegistry> {
public:
  // Windows are held to the area as a desktop holds them to its screen;
  // an empty function or an empty area bounds nothing.
  explicit WindowRegistry(std::function<WorkArea()> work_area = {})
      : work_area_(std::move(work_area)) {}

  // A visible window takes the focus when no other window holds it, as the
  // desktop does for the first window shown.
  Result<std::shared_ptr<Window>> create(const WindowConfig& cfg);
  // nullptr when no live window has the label.
  std::shared_ptr<Window> find(const std::string& label);
  // Marks the window destroyed and forgets it; false when there was none.
  bool destroy(const std::string& label);
  // The same for the window a handle holds; fails when it is already gone.
  Status destroy(const std::shared_ptr<WindowState>& w);
  // [{"label","title","visible","minimized","maximized","focused","alwaysOnTop",
  //   "centered","url","width","height","minWidth","minHeight","decorated",
  //   "transparent","shadow","skipTaskbar","resizable","initScript"}...]
  nlohmann::ordered_json snapshot() const;

  // What window handles call; both fail once the window is destroyed.
  Status apply(const std::shared_ptr<WindowState>& w, WindowOp op);
  // The size the snapshot reports as width and height, within the area.
  Status resize(const std::shared_ptr<WindowState>& w, int width, int height);
  Result<bool> read(const std::shared_ptr<WindowState>& w, bool WindowState::*field) const;

private:
  std::shared_ptr<Window> handle(std::shared_ptr<WindowState> w);
  // Under mu_.
  void forget(std::vector<std::shared_ptr<WindowState>>::iterator it);

  WorkArea area() const { return work_area_ ? work_area_() : WorkArea{}; }

  const std::function<WorkArea()> work_area_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<WindowState>> windows_;
};

} // namespace shell::loopback
