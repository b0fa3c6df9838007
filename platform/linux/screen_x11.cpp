// Our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include "platform/screen.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include "x11_errors.h"

namespace platform {

namespace {

using detail::X11Trap;

// One connection per call: Xlib connections are not shared between threads.
class Connection {
public:
  explicit Connection(const std::string& name)
      : d_(name.empty() ? nullptr : detail::x11_open(name.c_str())) {}
  ~Connection() { detail::x11_close(d_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return d_; }

private:
  Display* d_;
};

std::vector<MonitorRect> root_monitor(Display* d) {
  XWindowAttributes a{};
  X11Trap trap(d);
  if (!XGetWindowAttributes(d, DefaultRootWindow(d), &a) || trap.failed())
    return {};
  return {MonitorRect{0, 0, a.width, a.height, true}};
}

std::vector<MonitorRect> list_monitors(Display* d) {
  int opcode = 0, event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5. XQueryExtension asks without Xlib's
  // complaint on stderr when the extension is missing.
  if (!XQueryExtension(d, RANDR_NAME, &opcode, &event_base, &error_base) ||
      !XRRQueryVersion(d, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5))
    return root_monitor(d);
  X11Trap trap(d);
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  std::vector<MonitorRect> out;
  if (info && !trap.failed())
    for (int i = 0; i < n; ++i)
      out.push_back({info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
  if (info)
    XRRFreeMonitors(info);
  return out.empty() ? root_monitor(d) : out;
}

// What the GDI copy gives: 32-bit pixels whose bytes in memory are B, G, R, X.
bool gdi_layout(const XImage& img) {
  return img.bits_per_pixel == 32 && img.byte_order == LSBFirst && img.red_mask == 0xff0000 &&
         img.green_mask == 0x00ff00 && img.blue_mask == 0x0000ff;
}

// Hands the image's pixels to use, rows packed as the GDI copy has them: in
// place when the image does not pad its rows, else through a packed copy.
brenvo::Result<void> hand_over(const XImage& img, const MonitorRect& area, const Screen::PixelUse& use) {
  const size_t row = static_cast<size_t>(area.width) * 4;
  const size_t height = static_cast<size_t>(area.height);
  if (static_cast<size_t>(img.bytes_per_line) == row)
    return use(area.width, area.height, std::string_view(img.data, row * height));
  std::string packed(row * height, '\0');
  for (size_t y = 0; y < height; ++y)
    std::memcpy(packed.data() + row * y, img.data + static_cast<size_t>(img.bytes_per_line) * y,
                row);
  return use(area.width, area.height, packed);
}

// A shared memory segment of ours, mapped here until it is let go. It is
// marked for removal as soon as we have mapped it: the kernel frees it once
// neither we nor a server hold it, so a crash leaves none behind.
class Segment {
public:
  Segment() = default;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() { release(); }

  // A fresh segment of size bytes in place of this one; false when none can be had.
  bool make(size_t size) {
    release();
    id_ = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0)
      return false;
    void* at = ::shmat(id_, nullptr, 0);
    ::shmctl(id_, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) {
      id_ = -1;
      return false;
    }
    at_ = static_cast<char*>(at);
    size_ = size;
    return true;
  }
  void release() {
    if (at_)
      ::shmdt(at_);
    at_ = nullptr;
    id_ = -1;
    size_ = 0;
  }
  bool fits(size_t size) const { return at_ && size_ == size; }
  int id() const { return id_; }
  char* data() const { return at_; }

private:
  int id_ = -1;
  char* at_ = nullptr;
  size_t size_ = 0;
};

// Through a shared memory segment (MIT-SHM), so the pixels do not cross the
// socket; none when the server has no such extension, cannot attach the
// segment (it runs on another machine) or refuses the area, and the plain
// XGetImage answers instead. Otherwise the answer is use's. seg is used
// again when it has the area's size, else replaced by one that has.
std::optional<brenvo::Result<void>> grab_shared(Display* d, const MonitorRect& area,
                                                const Screen::PixelUse& use, Segment& seg) {
  if (!XShmQueryExtension(d))
    return std::nullopt;
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                nullptr, &shm, static_cast<unsigned>(area.width),
                                static_cast<unsigned>(area.height));
  if (!img)
    return std::nullopt;
  std::optional<brenvo::Result<void>> out;
  const size_t size = static_cast<size_t>(img->bytes_per_line) * img->height;
  // A fresh segment costs the server and us a fault on every page it fills:
  // tens of milliseconds at 1920x1080, against one or two for a kept one.
  const bool fresh = !seg.fits(size);
  if (!fresh || seg.make(size)) {
    shm.shmid = seg.id();
    shm.shmaddr = img->data = seg.data();
    shm.readOnly = False;
    X11Trap trap(d);
    if (XShmAttach(d, &shm) && !trap.failed()) {
      X11Trap got(d);
      if (XShmGetImage(d, DefaultRootWindow(d), img, area.left, area.top, AllPlanes) &&
          !got.failed() && gdi_layout(*img)) {
        // Thousands of pages the server has filled: mapped into this process
        // in one call rather than a fault at a time. Advice only.
        if (fresh)
          (void)::madvise(seg.data(), size, MADV_POPULATE_READ);
        out = hand_over(*img, area, use);
      }
      XShmDetach(d, &shm);
      XSync(d, False);
    }
    if (!out) // after a failure the next capture starts afresh
      seg.release();
  }
  img->data = nullptr; // the segment is not the image's to free
  XDestroyImage(img);
  return out;
}

class X11Screen : public Screen {
public:
  explicit X11Screen(std::string name) : name_(std::move(name)) {}

  std::vector<MonitorRect> monitors() override {
    Connection c(name_);
    if (!c.get())
      return {};
    return list_monitors(c.get());
  }

  brenvo::Result<ScreenPixels> grab(const MonitorRect& area) override {
    ScreenPixels out;
    brenvo::Result<void> got = grab_in_place(area, [&](int width, int height, std::string_view bgrx) {
      out = ScreenPixels{width, height, std::string(bgrx)};
      return brenvo::Result<void>{};
    });
    if (!got)
      return brenvo::err(got.error());
    return out;
  }

  brenvo::Result<void> grab_in_place(const MonitorRect& area, const PixelUse& use) override {
    if (area.width <= 0 || area.height <= 0)
      return brenvo::err("empty capture area");
    Connection c(name_);
    if (!c.get())
      return brenvo::err("XOpenDisplay failed");
    Display* d = c.get();
    {
      // The kept segment serves one capture at a time; one that comes
      // meanwhile from another thread has a segment of its own, let go after.
      std::unique_lock<std::mutex> lock(kept_mu_, std::try_to_lock);
      Segment own;
      if (auto shared = grab_shared(d, area, use, lock.owns_lock() ? kept_ : own))
        return std::move(*shared);
    }
    X11Trap trap(d);
    XImage* img = XGetImage(d, DefaultRootWindow(d), area.left, area.top,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
    const bool failed = trap.failed();
    if (!img || failed) {
      if (img)
        XDestroyImage(img);
      return brenvo::err("XGetImage failed");
    }
    if (!gdi_layout(*img)) {
      const int bpp = img->bits_per_pixel;
      XDestroyImage(img);
      return brenvo::err("unsupported screen format (" + std::to_string(bpp) + " bits a pixel)");
    }
    brenvo::Result<void> out = hand_over(*img, area, use);
    XDestroyImage(img);
    return out;
  }

private:
  std::string name_;
  std::mutex kept_mu_;
  Segment kept_; // for the last area captured; let go with the screen
};

// A root window property of 32-bit items (Xlib hands them over as longs).
std::vector<long> root_cardinals(Display* d, const char* name) {
  std::vector<long> out;
  Atom prop = XInternAtom(d, name, True);
  if (prop == None)
    return out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11Trap trap(d);
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1024, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      !trap.failed() && data && format == 32) {
    auto* items = reinterpret_cast<long*>(data);
    out.assign(items, items + count);
  }
  if (data)
    XFree(data);
  return out;
}

} // namespace

std::shared_ptr<Screen> make_x11_screen(const std::string& display_name) {
  return std::make_shared<X11Screen>(display_name);
}

std::optional<MonitorRect> x11_work_area(const std::string& display_name) {
  Connection c(display_name);
  if (!c.get())
    return std::nullopt;
  const std::vector<MonitorRect> monitors = list_monitors(c.get());
  if (monitors.empty())
    return std::nullopt;
  MonitorRect m = monitors.front();
  for (const auto& each : monitors)
    if (each.primary) {
      m = each;
      break;
    }
  // One x, y, width, height per desktop; the current desktop's counts.
  const std::vector<long> areas = root_cardinals(c.get(), "_NET_WORKAREA");
  const std::vector<long> current = root_cardinals(c.get(), "_NET_CURRENT_DESKTOP");
  size_t desk = current.empty() ? 0 : static_cast<size_t>(current.front());
  if (areas.size() < 4 * (desk + 1))
    desk = 0;
  if (areas.size() < 4)
    return m;
  const long left = std::max<long>(m.left, areas[4 * desk]);
  const long top = std::max<long>(m.top, areas[4 * desk + 1]);
  const long right = std::min<long>(m.left + m.width, areas[4 * desk] + areas[4 * desk + 2]);
  const long bottom = std::min<long>(m.top + m.height, areas[4 * desk + 1] + areas[4 * desk + 3]);
  if (right <= left || bottom <= top) // the area lies on another monitor
    return m;
  return MonitorRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top),
                     m.primary};
}

} // namespace platform
