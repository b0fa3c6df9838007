// The monitors and their pixels, shaped after EnumDisplayMonitors and a
// BitBlt of the screen into a 32-bit top-down DIB. On Linux: XRandR and
// XGetImage on the root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// One monitor in virtual-screen coordinates.
struct MonitorRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;

  bool operator==(const MonitorRect&) const = default;
};

// The GDI layout: 4 bytes a pixel (blue, green, red, one ignored), rows top
// to bottom without padding.
struct ScreenPixels {
  int width = 0;
  int height = 0;
  std::string bgrx;
};

class Screen {
public:
  virtual ~Screen() = default;
  // In the system's order; empty when the display cannot be reached.
  virtual std::vector<MonitorRect> monitors() = 0;
  // The area's pixels, or a short text of the step that failed.
  virtual brenvo::Result<ScreenPixels> grab(const MonitorRect& area) = 0;
  // The same pixels handed to use where they lie, valid only during the
  // call: a caller that reads a monitor's pixels once saves a copy of them.
  // The answer is use's, or the failed step's text when use never ran.
  using PixelUse = std::function<brenvo::Status(int width, int height, std::string_view bgrx)>;
  virtual brenvo::Status grab_in_place(const MonitorRect& area, const PixelUse& use) {
    auto pixels = grab(area);
    if (!pixels)
      return brenvo::err(pixels.error());
    return use(pixels->width, pixels->height, pixels->bgrx);
  }
};

// The monitors of an X11 display, from XRandR (without it, the root window
// is the one primary monitor). Every call opens a connection of its own, so
// captures may run on any thread. The shared memory segment of the last
// capture is kept for the next one of the same size and let go with the
// screen or for another size.
std::shared_ptr<Screen> make_x11_screen(const std::string& display_name);

// The part of the primary monitor that windows may take: the monitor less
// the panels of the current desktop (_NET_WORKAREA, where a window manager
// sets it). None when the display cannot be reached.
std::optional<MonitorRect> x11_work_area(const std::string& display_name);

} // namespace platform
