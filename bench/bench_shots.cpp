// The screenshot work as one process does it: a capture of the first monitor
// of $DISPLAY written as PNG, and the gallery's thumbnail of a PNG file.
//
//   bench_shots paint IN.png           (an 8-bit RGB picture onto the root window)
//   bench_shots capture OUT.png [N]    (N: the in-process figure of N runs)
//   bench_shots thumb IN.png OUT.png [N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/png.h"
#include "bench/common.h"
#include "core/handbook/screenshot.h"
#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool capture(platform::Screen& screen, const std::string& out) {
  auto monitors = screen.monitors();
  if (monitors.empty()) {
    std::fprintf(stderr, "bench_shots: no monitor\n");
    return false;
  }
  auto shot = screen.grab(monitors.front());
  if (!shot) {
    std::fprintf(stderr, "bench_shots: %s\n", shot.error().c_str());
    return false;
  }
  auto written = brenvo::write_png(out, shot->width, shot->height, shot->bgrx);
  if (!written)
    std::fprintf(stderr, "bench_shots: %s\n", written.error().c_str());
  return written.ok();
}

bool thumb(const std::string& in, const std::string& out) {
  auto png = brenvo::make_thumbnail(in);
  if (!png) {
    std::fprintf(stderr, "bench_shots: %s\n", png.error().c_str());
    return false;
  }
  return brenvo::write_file_atomic(out, *png).ok();
}

// The screen shows what a game would: a picture, not one flat colour, so the
// encoder has real work. The server must run with -noreset to keep it.
bool paint(const std::string& in) {
  std::string bytes;
  if (brenvo::read_whole_file(in, bytes))
    return false;
  auto img = brenvo::png_decode(bytes);
  if (!img || img->color_type != brenvo::kPngRgb || img->bit_depth != 8)
    return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d)
    return false;
  auto* data = static_cast<char*>(std::malloc(size_t(img->width) * img->height * 4));
  for (uint32_t y = 0; y < img->height; ++y)
    for (uint32_t x = 0; x < img->width; ++x) {
      const char* s = img->pixels.data() + img->row_bytes * y + 3 * x;
      char* p = data + (size_t(y) * img->width + x) * 4;
      p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = 0;
    }
  const int screen = DefaultScreen(d);
  XImage* x = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, data,
                           img->width, img->height, 32, 0);
  XPutImage(d, DefaultRootWindow(d), DefaultGC(d, screen), x, 0, 0, 0, 0, img->width, img->height);
  XSync(d, False);
  XDestroyImage(x); // frees data
  XCloseDisplay(d);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "paint" && argc == 3)
    return paint(argv[2]) ? 0 : 1;
  if (what == "capture" && (argc == 3 || argc == 4)) {
    const char* display = std::getenv("DISPLAY");
    auto screen = platform::make_x11_screen(display ? display : "");
    if (argc == 3)
      return capture(*screen, argv[2]) ? 0 : 1;
    bench::print_per_call(std::atol(argv[3]), [&] { capture(*screen, argv[2]); });
    return 0;
  }
  if (what == "thumb" && (argc == 4 || argc == 5)) {
    if (argc == 4)
      return thumb(argv[2], argv[3]) ? 0 : 1;
    bench::print_per_call(std::atol(argv[4]), [&] { thumb(argv[2], argv[3]); });
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_shots paint IN.png | capture OUT.png [N] | thumb IN.png OUT.png [N]\n");
  return 2;
}
