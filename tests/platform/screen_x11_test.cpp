// Monitors and captures under Xvfb: two monitors defined through RandR over a
// painted root window, captured, encoded and decoded again.
// gtest and our headers before Xlib: its macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/png.h"
#include "fakes/gtk_control.h"
#include "platform/screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>

namespace {

using platform::MonitorRect;

struct Paint {
  int x, y, w, h;
  unsigned long rgb;
};

// Monitor A (0,0 640x480) holds the only output; B (640,100 320x240) is
// primary. The rectangles cross both and the space between.
constexpr MonitorRect kA{0, 0, 640, 480, false};
constexpr MonitorRect kB{640, 100, 320, 240, true};
constexpr Paint kPaint[] = {
    {0, 0, 1280, 800, 0x000000}, {0, 0, 320, 480, 0xff0000},  {320, 0, 320, 240, 0x00ff00},
    {10, 10, 7, 3, 0x0000ff},    {600, 90, 100, 60, 0x123456}, {959, 339, 1, 1, 0xfedcba},
};

unsigned long painted(int x, int y) {
  unsigned long rgb = 0;
  for (const auto& p : kPaint)
    if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h)
      rgb = p.rgb;
  return rgb;
}

struct X11ScreenTest : ::testing::Test {
  fake::XvfbDisplay x{"1280x800x24"};
  Display* d = nullptr; // kept open: the server drops a client's monitors with it

  void SetUp() override {
    if (x.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    ASSERT_TRUE(res && res->noutput > 0);
    define(kA, "A", res->outputs[0]);
    define(kB, "B", 0);
    XRRFreeScreenResources(res);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (const auto& p : kPaint) {
      XSetForeground(d, gc, p.rgb);
      XFillRectangle(d, root, gc, p.x, p.y, p.w, p.h);
    }
    XFreeGC(d, gc);
    XSync(d, False);
  }
  void TearDown() override {
    if (d)
      XCloseDisplay(d);
  }
  void define(const MonitorRect& m, const char* name, RROutput output) {
    XRRMonitorInfo* info = XRRAllocateMonitor(d, output ? 1 : 0);
    info->name = XInternAtom(d, name, False);
    info->primary = m.primary;
    info->x = m.left;
    info->y = m.top;
    info->width = m.width;
    info->height = m.height;
    info->mwidth = info->mheight = 100;
    if (output)
      info->outputs[0] = output;
    XRRSetMonitor(d, DefaultRootWindow(d), info);
    XRRFreeMonitors(info);
  }
};

// The chunk types of a PNG file in order.
std::vector<std::string> chunks(const std::string& png) {
  std::vector<std::string> out;
  for (size_t at = 8; at + 8 <= png.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
    const size_t len = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
    out.push_back(png.substr(at + 4, 4));
    at += 12 + len;
  }
  return out;
}

TEST_F(X11ScreenTest, ListsTheDefinedMonitors) {
  auto screen = platform::make_x11_screen(x.display());
  auto got = screen->monitors();
  // RandR puts the primary first; only the geometry and the flag are ours to check.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.left < b.left; });
  EXPECT_EQ(got, (std::vector<MonitorRect>{kA, kB}));
}

// The primary monitor, less the panels of the current desktop where a window
// manager names them; an area that misses the monitor bounds nothing.
TEST_F(X11ScreenTest, WorkAreaIsThePrimaryMonitorLessTheDesktopsPanels) {
  EXPECT_EQ(platform::x11_work_area(x.display()), kB) << "no _NET_WORKAREA: the whole monitor";
  auto set = [&](const char* name, std::vector<long> items) {
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    XSync(d, False);
  };
  // Desktop 0 has a panel along the top of the screen, desktop 1 a dock
  // taking B's lowest 40 rows and its last 20 columns.
  set("_NET_WORKAREA", {0, 30, 1280, 770, 0, 0, 940, 300});
  EXPECT_EQ(platform::x11_work_area(x.display()), kB) << "a panel above B takes none of it";
  set("_NET_CURRENT_DESKTOP", {1});
  EXPECT_EQ(platform::x11_work_area(x.display()), (MonitorRect{640, 100, 300, 200, true}));
  set("_NET_CURRENT_DESKTOP", {7}); // no area of its own: the first desktop's
  EXPECT_EQ(platform::x11_work_area(x.display()), kB);
  set("_NET_CURRENT_DESKTOP", {0});
  set("_NET_WORKAREA", {0, 0, 600, 480});
  EXPECT_EQ(platform::x11_work_area(x.display()), kB);
  EXPECT_EQ(platform::x11_work_area(":9999"), std::nullopt);
}

TEST_F(X11ScreenTest, CapturedPixelsSurviveThePngRoundTrip) {
  auto screen = platform::make_x11_screen(x.display());
  for (const auto& m : {kA, kB}) {
    auto shot = screen->grab(m);
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->width, m.width);
    ASSERT_EQ(shot->height, m.height);
    ASSERT_EQ(shot->bgrx.size(), size_t(m.width) * m.height * 4);
    // In place, the same pixels; the answer is the use's own.
    std::string seen;
    auto used = screen->grab_in_place(m, [&](int w, int h, std::string_view bgrx) -> brenvo::Result<void> {
      EXPECT_EQ(w, m.width);
      EXPECT_EQ(h, m.height);
      seen = bgrx;
      return brenvo::err("the use's own");
    });
    ASSERT_FALSE(used);
    EXPECT_EQ(used.error(), "the use's own");
    EXPECT_TRUE(seen == shot->bgrx);
    auto png = brenvo::png_encode_bgrx(m.width, m.height, shot->bgrx);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2)); // 8 bits, colour type 6

    // Decoded by libpng's own simplified reader, not by ours.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png->data(), png->size()));
    img.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr));
    int wrong = 0;
    for (int y = 0; y < m.height; ++y)
      for (int x0 = 0; x0 < m.width; ++x0) {
        const unsigned long want = painted(m.left + x0, m.top + y);
        const unsigned char* p = &rgba[(size_t(y) * m.width + x0) * 4];
        const unsigned long got = (p[0] << 16) | (p[1] << 8) | p[2];
        if ((got != want || p[3] != 255) && wrong++ < 5)
          ADD_FAILURE() << "at " << m.left + x0 << "," << m.top + y << ": " << std::hex << got
                        << " alpha " << int(p[3]) << ", want " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// The shared memory segments this process made that still exist, by id.
std::vector<int> our_segments() {
  std::ifstream f("/proc/sysvipc/shm");
  std::string line;
  std::getline(f, line); // the column names
  std::vector<int> out;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    long key = 0;
    int id = 0, cpid = 0;
    std::string perms;
    unsigned long size = 0;
    if (in >> key >> id >> perms >> size >> cpid && cpid == ::getpid())
      out.push_back(id);
  }
  return out;
}

// Pixels of m as painted, in the GDI layout.
int wrong_pixels(const MonitorRect& m, std::string_view bgrx) {
  if (bgrx.size() != size_t(m.width) * m.height * 4)
    return m.width * m.height;
  int wrong = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x0 = 0; x0 < m.width; ++x0) {
      const auto* p =
          reinterpret_cast<const unsigned char*>(bgrx.data()) + (size_t(y) * m.width + x0) * 4;
      wrong += ((p[2] << 16) | (p[1] << 8) | p[0]) != painted(m.left + x0, m.top + y);
    }
  return wrong;
}

// The segment of a capture is kept for the next one of the same size,
// replaced for another size and let go with the screen; a capture that comes
// from another thread while the kept one's pixels are in use has one of its
// own, gone after it, and neither overwrites the other.
TEST_F(X11ScreenTest, SharedSegmentIsKeptForTheSameSize) {
  ASSERT_TRUE(our_segments().empty());
  auto screen = platform::make_x11_screen(x.display());
  ASSERT_TRUE(screen->grab(kA));
  const std::vector<int> kept = our_segments();
  ASSERT_EQ(kept.size(), 1u) << "kept after the capture";
  ASSERT_TRUE(screen->grab(kA));
  EXPECT_EQ(our_segments(), kept) << "the same segment again";

  std::string a_seen, b_seen;
  size_t during = 0;
  auto used =
      screen->grab_in_place(kA, [&](int, int, std::string_view bgrx) -> brenvo::Result<void> {
        std::thread([&] {
          auto b = screen->grab_in_place(
              kB, [&](int, int, std::string_view b_bgrx) -> brenvo::Result<void> {
                during = our_segments().size();
                b_seen = b_bgrx;
                return {};
              });
          EXPECT_TRUE(b) << b.error();
        }).join();
        a_seen = bgrx; // read after B's capture
        return {};
      });
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(during, 2u) << "B's own beside the kept one";
  EXPECT_EQ(our_segments(), kept) << "B's gone, A's still kept";
  EXPECT_EQ(wrong_pixels(kA, a_seen), 0);
  EXPECT_EQ(wrong_pixels(kB, b_seen), 0);

  auto b = screen->grab(kB);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(wrong_pixels(kB, b->bgrx), 0);
  const std::vector<int> replaced = our_segments();
  ASSERT_EQ(replaced.size(), 1u) << "one segment for the new size";
  EXPECT_NE(replaced, kept);
  screen.reset();
  EXPECT_TRUE(our_segments().empty()) << "let go with the screen";
}

TEST_F(X11ScreenTest, AreaOffTheScreenIsRefused) {
  auto screen = platform::make_x11_screen(x.display());
  auto shot = screen->grab({1200, 700, 200, 200, false});
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "XGetImage failed");
  bool used = false;
  auto in_place = screen->grab_in_place({1200, 700, 200, 200, false}, [&](int, int, std::string_view) {
    used = true;
    return brenvo::Result<void>{};
  });
  EXPECT_FALSE(in_place);
  EXPECT_FALSE(used);
  EXPECT_FALSE(platform::make_x11_screen("")->grab(kA));
  EXPECT_TRUE(platform::make_x11_screen("")->monitors().empty());
}

TEST(X11ScreenNoShm, PixelsComeOverTheSocketAlike) {
  fake::XvfbDisplay x{"800x600x24", {"-extension", "MIT-SHM"}};
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, 0x123456);
  XFillRectangle(d, DefaultRootWindow(d), gc, 10, 20, 30, 40);
  XFreeGC(d, gc);
  XSync(d, False);
  auto screen = platform::make_x11_screen(x.display());
  auto shot = screen->grab({10, 20, 30, 40, false});
  std::string in_place;
  auto used = screen->grab_in_place({10, 20, 30, 40, false}, [&](int, int, std::string_view bgrx) {
    in_place = bgrx;
    return brenvo::Result<void>{};
  });
  XCloseDisplay(d);
  ASSERT_TRUE(used) << used.error();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->bgrx.size(), 30u * 40 * 4);
  for (size_t i = 0; i < shot->bgrx.size(); i += 4)
    ASSERT_EQ(shot->bgrx.substr(i, 3), "\x56\x34\x12") << i / 4;
  EXPECT_TRUE(in_place == shot->bgrx);
}

TEST(X11ScreenNoRandr, TheRootWindowIsTheOnePrimaryMonitor) {
  fake::XvfbDisplay x{"800x600x24", {"-extension", "RANDR"}};
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  auto screen = platform::make_x11_screen(x.display());
  EXPECT_EQ(screen->monitors(), (std::vector<MonitorRect>{{0, 0, 800, 600, true}}));
}

} // namespace
