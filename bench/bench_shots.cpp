// The screenshot work as one process does it: a capture of the first monitor
// of $DISPLAY written as PNG, the gallery's thumbnail of a shot as the
// command answers it (a data URL in JSON, printed), and the thumbnails of a whole
// gallery, as the page asks for them one by one.
//
//   bench_shots paint IN.png           (an 8-bit RGB picture onto the root window)
//   bench_shots capture OUT.png [N]    (N: the in-process figure of N runs)
//   bench_shots capture-split OUT.png N (the same runs' grabbing and encoding apart)
//   bench_shots thumb BASE ID [N]      (ID: a shot below the base folder BASE)
//   bench_shots gallery BASE [N]       (the sum over every shot BASE lists, in ms)
//   bench_shots libpng-size IN.png     (bytes of IN's pixels at libpng's default level)
//   bench_shots inflate IN.png N       (the floor under a thumbnail: IN's image data
//                                      inflated in one call, into memory already had)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/png.h"
#include "bench/common.h"
#include "core/handbook/screenshot.h"
#include "fakes/libpng_file.h"
#include "platform/screen.h"

#include <libdeflate.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool capture(platform::Screen& screen, const std::string& out) {
  auto monitors = screen.monitors();
  if (monitors.empty()) {
    std::fprintf(stderr, "bench_shots: no monitor\n");
    return false;
  }
  // As the capture command does it: encoded where the pixels lie.
  auto written = screen.grab_in_place(monitors.front(), [&](int w, int h, std::string_view bgrx) {
    return brenvo::write_png(out, w, h, bgrx);
  });
  if (!written)
    std::fprintf(stderr, "bench_shots: %s\n", written.error().c_str());
  return written.ok();
}

// N captures, each split where the pixels are handed to the encoder; prints
// the grab's and the encoding's "min median max" ms.
bool capture_split(platform::Screen& screen, const std::string& out, long n) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  auto monitors = screen.monitors();
  if (monitors.empty())
    return false;
  std::vector<double> grab, encode;
  for (long i = 0; i <= std::max(1L, n); ++i) { // the first run warms, as in print_per_call
    Clock::time_point t0 = Clock::now(), t1;
    auto written = screen.grab_in_place(monitors.front(), [&](int w, int h, std::string_view bgrx) {
      t1 = Clock::now();
      return brenvo::write_png(out, w, h, bgrx);
    });
    const auto t2 = Clock::now();
    if (!written) {
      std::fprintf(stderr, "bench_shots: %s\n", written.error().c_str());
      return false;
    }
    if (i) {
      grab.push_back(ms(t0, t1));
      encode.push_back(ms(t1, t2));
    }
  }
  std::sort(grab.begin(), grab.end());
  std::sort(encode.begin(), encode.end());
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", grab.front(), grab[grab.size() / 2], grab.back(),
              encode.front(), encode[encode.size() / 2], encode.back());
  return true;
}

bool thumb(const std::string& base, const std::string& id, bool print) {
  auto url = brenvo::shot_thumbnail_answer(base, id);
  if (!url) {
    std::fprintf(stderr, "bench_shots: %s\n", url.error().c_str());
    return false;
  }
  if (print)
    std::fwrite(url->data(), 1, url->size(), stdout);
  return true;
}

// The sum of the thumbnail calls of every listed shot, in ms.
double gallery(const std::string& base) {
  std::vector<brenvo::ShotEntry> list;
  brenvo::scan_shots(base, base, "", list);
  double total = 0;
  for (const auto& e : list) {
    auto t0 = std::chrono::steady_clock::now();
    if (!thumb(base, e.id, false))
      std::exit(1);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  return total;
}

// What the capture's file weighed before: libpng at its default level and
// filters.
size_t libpng_size(const std::string& in) {
  std::string bytes;
  if (brenvo::read_whole_file(in, bytes))
    return 0;
  auto img = brenvo::png_decode(bytes);
  if (!img)
    return 0;
  std::string rgba;
  rgba.reserve(size_t(img->width) * img->height * 4);
  const size_t bpp = img->color_type == brenvo::kPngRgba ? 4 : 3;
  for (uint32_t y = 0; y < img->height; ++y)
    for (uint32_t x = 0; x < img->width; ++x)
      rgba.append(img->pixels.data() + img->row_bytes * y + bpp * x, 3).push_back('\xff');
  return fake::libpng_file(img->width, img->height, PNG_COLOR_TYPE_RGBA, 8, rgba).size();
}

// N inflates of the file's image data, joined beforehand, each into the same
// buffer: what any thumbnail of it costs at least. Prints "min median max" ms.
bool inflate(const std::string& in, long n) {
  std::string bytes, idat;
  if (brenvo::read_whole_file(in, bytes) || bytes.size() < 33)
    return false;
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  const size_t bpp = bytes[25] == brenvo::kPngRgba ? 4 : 3;
  const size_t raw = size_t(be32(20)) * (1 + size_t(be32(16)) * bpp);
  for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + size_t(be32(at)))
    if (bytes.compare(at + 4, 4, "IDAT") == 0)
      idat.append(bytes, at + 8, be32(at));
  std::string out(raw, '\0');
  libdeflate_decompressor* z = libdeflate_alloc_decompressor();
  size_t got = 0;
  bool ok = true;
  bench::print_per_call(n, [&] {
    ok = ok &&
         libdeflate_zlib_decompress(z, idat.data(), idat.size(), out.data(), out.size(), &got) ==
             LIBDEFLATE_SUCCESS &&
         got == raw;
  });
  libdeflate_free_decompressor(z);
  return ok;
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
  if (what == "capture-split" && argc == 4) {
    const char* display = std::getenv("DISPLAY");
    auto screen = platform::make_x11_screen(display ? display : "");
    return capture_split(*screen, argv[2], std::atol(argv[3])) ? 0 : 1;
  }
  if (what == "thumb" && (argc == 4 || argc == 5)) {
    if (argc == 4)
      return thumb(argv[2], argv[3], true) ? 0 : 1;
    bench::print_per_call(std::atol(argv[4]), [&] { thumb(argv[2], argv[3], false); });
    return 0;
  }
  if (what == "gallery" && argc == 4) {
    std::vector<double> ms;
    for (long i = 0; i < std::max(1L, std::atol(argv[3])); ++i)
      ms.push_back(gallery(argv[2]));
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f %.3f\n", ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
  }
  if (what == "inflate" && argc == 4)
    return inflate(argv[2], std::atol(argv[3])) ? 0 : 1;
  if (what == "libpng-size" && argc == 3) {
    std::printf("%zu\n", libpng_size(argv[2]));
    return 0;
  }
  std::fprintf(stderr, "usage: bench_shots paint IN.png | capture OUT.png [N] | capture-split "
                       "OUT.png N | thumb BASE ID [N] |"
                       " gallery BASE N | libpng-size IN.png | inflate IN.png N\n");
  return 2;
}
