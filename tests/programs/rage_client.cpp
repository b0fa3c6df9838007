// Stand-in for the multiplayer client, copied under its process names.
//
// As "ragemp_v.exe" (no arguments): reads fake_client.json in its working
// folder (its "display" names the X display, else $DISPLAY), optionally runs "updater.exe" first,
// opens a top-level "CefBrowserWindow" with a "Chrome_RenderWidgetHostHWND" child, starts the
// "ragemp_ui.exe" copies, decodes the window messages posted to the child into
// clicks and typed text per field, and on a Connect click grows
// client_resources and starts "GTA5.exe". Everything it sees goes to
// fake_client.log (JSON lines) in its working folder.
//
// Under any other name, or with "--sleep N": sleeps N seconds (300 by
// default) and ends with its parent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/registry.h"
#include "platform/windows.h"

// One binary plays both the client and its helper processes: main picks the role from argv, and
// start launches further files from the working folder with "--sleep", which leads them into
// sleeper. The client role sets up its windows, then runs a single-threaded loop until its
// lifetime ends. Each pass first advances the timed work (download files, then the game) and then
// handles at most one X event. Clicks choose the focused field, characters edit it, and a Connect
// click moves the download counter from -1, which lets the timed work begin. Tests follow all this
// through the log.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Accepts both separators, so "./a\b.exe" gives "b.exe"; a path without a separator comes back
// whole.
std::string base(const std::string& p) {
  size_t i = p.find_last_of("/\\");
  return i == std::string::npos ? p : p.substr(i + 1);
}

// Shifts ASCII capitals alone, by 32 ('A' 65 to 'a' 97); the bytes of UTF-8 letters stay as they
// are.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return s;
}

// The kernel kills this process when its parent ends. A parent that ended before the prctl call
// sends no such signal, so the check for parent 1 afterwards covers that gap.
int sleeper(int seconds) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1)
    return 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

// Opens and closes the file for each line, so a line is readable by others once this returns.
// Invalid UTF-8 in a value is replaced; by default dump would throw on it.
void log_line(const json& j) {
  std::ofstream out("fake_client.log", std::ios::app);
  out << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Gives the process id, or -1 when the spawn fails. The path is relative, so the program must lie
// in the working folder.
pid_t start(const std::string& name, int seconds) {
  std::string path = "./" + name, arg = "--sleep", secs = std::to_string(seconds);
  char* argv[] = {path.data(), arg.data(), secs.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
    return -1;
  return pid;
}

std::string hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", v);
  return buf;
}

// Drops one whole character: continuation bytes (10xxxxxx) go until a lead or ASCII byte has gone
// too. For "é", C3 A9, both bytes are removed; an empty string stays empty.
void pop_utf8(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80)
      return;
  }
}

// A missing key and a missing value both read as empty text, so they match a field left empty.
std::string registry_text(const char* name) {
  auto key = platform::reg_open_key(platform::RegRoot::CurrentUser, "Software\\RAGE-MP",
                                    platform::kRegRead);
  if (!key)
    return {};
  return platform::reg_read_text(*key.value, name).value_or("");
}

// The form's layout: where the fields and the button sit for a w x h window.
struct Target {
  const char* name;
  int x, y;
};
std::vector<Target> layout(int w, int h) {
  // The scale follows the width alone and stops at 0.5. At 1270 x 720 it is 1, which puts y at 360
  // + 20 = 380 and "host" at x 635 - 115 = 520.
  float s = std::max(static_cast<float>(w) / 1270.0f, 0.5f);
  auto r = [s](float o) { return static_cast<int>(std::round(o * s)); };
  int y = h / 2 + r(20);
  return {{"first", w - r(235), r(26)},
          {"host", w / 2 - r(115), y},
          {"port", w / 2 + r(58), y},
          {"connect", w / 2 + r(172), y}};
}

int client(const json& cfg) {
  signal(SIGCHLD, SIG_IGN); // our copies are reaped by the system
  const int width = cfg.value("width", 1270), height = cfg.value("height", 720);
  const int lifetime = cfg.value("lifetimeSeconds", 120);
  const char* show = std::getenv("BRENVO_STARTUP_SHOW");
  log_line({{"event", "start"}, {"show", show ? json(show) : json(nullptr)}});

  if (int n = cfg.value("updaterSeconds", 0); n > 0) {
    pid_t u = start("updater.exe", n);
    if (u > 0) {
      // Works because SIGCHLD is ignored: an ended child leaves no zombie, so kill starts to fail.
      // With a zombie left behind, this would wait forever.
      while (kill(u, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log_line({{"event", "updated"}});
  }

  const std::string display = cfg.value("display", "");
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) {
    log_line({{"event", "no display"}});
    return 3;
  }
  Window root = DefaultRootWindow(d);
  Window top = XCreateSimpleWindow(d, root, 0, 0, width, height, 0, 0, 0x202020);
  XClassHint hint{const_cast<char*>("ragemp_v"), const_cast<char*>("CefBrowserWindow")};
  XSetClassHint(d, top, &hint);
  // Xlib takes property items of format 32 as longs, even where a long has 64 bits, so a pid_t
  // must not be passed here.
  long pid = getpid();
  XChangeProperty(d, top, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, top, PropertyChangeMask);
  // Stays 0 when the config turns the child off; posted messages then match no window and are
  // dropped below.
  Window input = 0;
  if (cfg.value("input", true)) {
    input = XCreateSimpleWindow(d, top, 0, 0, width, height, 0, 0, 0x303030);
    XClassHint ih{const_cast<char*>("render"), const_cast<char*>("Chrome_RenderWidgetHostHWND")};
    XSetClassHint(d, input, &ih);
    XMapWindow(d, input);
  }
  XMapWindow(d, top);
  // Waits until the server has handled the requests, so the window exists before its id appears in
  // the log.
  XSync(d, False);
  const Atom winmsg = XInternAtom(d, platform::kPostedMessageAtom, False);
  const Atom exstyle = XInternAtom(d, platform::kExStyleProperty, False);
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  log_line({{"event", "window"}, {"id", hex(top)}, {"width", width}, {"height", height}});

  for (int i = 0; i < cfg.value("uiCount", 3); ++i)
    start("ragemp_ui.exe", lifetime);

  const auto targets = layout(width, height);
  std::string fields[2];
  int backspaces[2] = {0, 0};
  // Index into fields and backspaces: 0 host, 1 port, -1 when neither has the focus.
  int focus = -1;
  const uint64_t grow = cfg.value("growBytes", uint64_t{0});
  // At least 1, since the size of each part is a division by this.
  const int grow_files = std::max(1, cfg.value("growFiles", 4));
  const auto grow_every = std::chrono::milliseconds(cfg.value("growIntervalMs", 300));
  int grown = -1; // files written after Connect; -1 before it
  bool game_started = false;
  const std::string game_when = cfg.value("startGameWhen", std::string());
  auto next_grow = Clock::now();
  const auto end = Clock::now() + std::chrono::seconds(lifetime);

  // Null when the property is absent or not a CARDINAL. Xlib returns the 32-bit item in a long, so
  // the mask keeps a value such as 0xffffffff from showing extended upper bits.
  auto property = [&](Atom a) -> json {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    json out = nullptr;
    if (XGetWindowProperty(d, top, a, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
      out = hex(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul);
    if (data)
      XFree(data);
    return out;
  };

  while (Clock::now() < end) {
    if (grown >= 0 && grown < grow_files && Clock::now() >= next_grow) {
      mkdir("client_resources", 0755);
      std::ofstream f("client_resources/part" + std::to_string(grown) + ".bin", std::ios::binary);
      // Integer division drops the remainder: 10 bytes over 4 files gives 2 bytes each, 8 in all.
      f << std::string(grow / grow_files, 'r');
      f.close();
      ++grown;
      next_grow = Clock::now() + grow_every;
    }
    // "startGameWhen": the game waits for that file, so a test can hold it
    // back until it has seen the download.
    if (grown == grow_files && !game_started && cfg.value("startGame", true) &&
        (game_when.empty() || access(game_when.c_str(), F_OK) == 0)) {
      game_started = true;
      // Logged first: whoever sees the game running must find the line.
      log_line({{"event", "game"}});
      start("GTA5.exe", lifetime);
    }
    // Events may already sit in Xlib's queue while the socket is silent, so the queue is asked
    // before select. The 50 ms limit keeps the timed work and the lifetime check going without
    // events.
    if (!XPending(d)) {
      int fd = ConnectionNumber(d);
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 50000};
      if (select(fd + 1, &set, nullptr, nullptr, &tv) < 0)
        break;
      if (!XPending(d))
        continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == PropertyNotify && ev.xproperty.window == top &&
        (ev.xproperty.atom == exstyle || ev.xproperty.atom == opacity)) {
      // Both values are read now, not taken from the event, so two quick changes may log the same
      // latest state twice.
      log_line(
          {{"event", "style"}, {"exstyle", property(exstyle)}, {"opacity", property(opacity)}});
      continue;
    }
    if (ev.type != ClientMessage || ev.xclient.message_type != winmsg || ev.xclient.window != input)
      continue;
    const long msg = ev.xclient.data.l[0], wp = ev.xclient.data.l[1], lp = ev.xclient.data.l[2];
    if (msg == platform::kWmLButtonDown) {
      // Packed as two signed 16-bit halves, x low and y high: 0x017C0208 gives x 520, y 380, which
      // is "host" at 1270 x 720. A click counts within 3 pixels on either axis.
      int x = static_cast<int16_t>(lp & 0xFFFF), y = static_cast<int16_t>((lp >> 16) & 0xFFFF);
      const char* hit = "none";
      for (const auto& t : targets)
        if (std::abs(t.x - x) <= 3 && std::abs(t.y - y) <= 3)
          hit = t.name;
      log_line({{"event", "click"}, {"x", x}, {"y", y}, {"target", hit}});
      std::string h = hit;
      // A click elsewhere, "first" included, takes the focus away, and characters after it are
      // ignored.
      focus = h == "host" ? 0 : h == "port" ? 1 : -1;
      if (h == "connect") {
        std::string ip = registry_text("launch.ip"), port = registry_text("launch.port");
        log_line({{"event", "connect"},
                  {"host", fields[0]},
                  {"port", fields[1]},
                  {"hostBackspaces", backspaces[0]},
                  {"portBackspaces", backspaces[1]},
                  {"matchesRegistry", fields[0] == ip && fields[1] == port}});
        // A later Connect is logged again but does not restart the download. With growBytes 0 no
        // files are written and the counter goes straight to its end, so the game may start on the
        // next pass.
        if (grown < 0) {
          grown = 0;
          next_grow = Clock::now();
          if (grow == 0)
            grown = grow_files;
        }
      }
    } else if (msg == platform::kWmChar && focus >= 0) {
      if (wp == 8) {
        // Counted even when the field is already empty, so the log tells how many backspaces
        // arrived.
        ++backspaces[focus];
        pop_utf8(fields[focus]);
      } else {
        brenvo::utf8_append(fields[focus], static_cast<uint32_t>(wp));
      }
    }
  }
  XCloseDisplay(d);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string name = lower(base(argv[0]));
  // Checked before the name, so a copy called "ragemp_v.exe" can sleep too.
  if (argc >= 3 && std::string(argv[1]) == "--sleep")
    return sleeper(std::atoi(argv[2]));
  if (name != "ragemp_v.exe")
    return sleeper(argc >= 2 ? std::atoi(argv[1]) : 300);
  json cfg = json::object();
  std::ifstream in("fake_client.json");
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing without exceptions: malformed text yields a value that is no object, and the
    // defaults apply as if the file were missing.
    cfg = json::parse(ss.str(), nullptr, false);
    if (!cfg.is_object())
      cfg = json::object();
  }
  return client(cfg);
}
