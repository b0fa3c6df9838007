// The real launcher window under Xvfb: brenvo-launcher (a test build, so it
// serves the control socket) on a display of its own, checked through the
// control socket and through the X server itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "base/text.h"
#include "brenvo/build_config.h"
#include "fakes/gtk_control.h"
#include "fakes/service_peer.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kScreenW = 1920, kScreenH = 1080;
// A view starts on about:blank, which is complete at once: wait for our page.
constexpr const char* kLoaded =
    "if (document.readyState !== 'complete' || location.protocol !== 'brenvo:') throw 'loading';"
    "return location.href";

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0, depth = 0;
};

// Opens the display for as long as the check needs it.
class XConnection {
public:
  explicit XConnection(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (d_)
      XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  Geometry geometry(Window w) const {
    Geometry g;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a))
      return g;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    g.depth = a.depth;
    return g;
  }
  // _MOTIF_WM_HINTS: flags, functions, decorations, ...; -1 when not set.
  long motif_decorations(Window w) const {
    Atom motif = XInternAtom(d_, "_MOTIF_WM_HINTS", True);
    if (motif == None)
      return -1;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long out = -1;
    if (XGetWindowProperty(d_, w, motif, 0, 5, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && count >= 3) {
      auto* v = reinterpret_cast<long*>(data);
      if (v[0] & 2) // MWM_HINTS_DECORATIONS
        out = v[2];
    }
    if (data)
      XFree(data);
    return out;
  }

  // The atom names of _NET_WM_STATE.
  std::set<std::string> net_wm_state(Window w) const {
    std::set<std::string> out;
    Atom prop = XInternAtom(d_, "_NET_WM_STATE", True);
    if (prop == None)
      return out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, prop, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i)
        if (char* name = XGetAtomName(d_, atoms[i])) {
          out.insert(name);
          XFree(name);
        }
    }
    if (data)
      XFree(data);
    return out;
  }

private:
  Display* d_;
};

bool save_png(const std::string& path, XImage* img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img->width, img->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(img->width) * 3);
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      row[x * 3] = (p >> 16) & 0xff;
      row[x * 3 + 1] = (p >> 8) & 0xff;
      row[x * 3 + 2] = p & 0xff;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A frameless RGBA window of that size in the middle of the screen, which the
// window manager is told not to shrink below the minimum.
void expect_centred(const XConnection& x, Window xid, std::pair<int, int> size,
                    std::pair<int, int> minimum) {
  Geometry g = x.geometry(xid);
  EXPECT_EQ(std::pair(g.width, g.height), size);
  EXPECT_EQ(g.x, (kScreenW - size.first) / 2);
  EXPECT_EQ(g.y, (kScreenH - size.second) / 2);
  EXPECT_EQ(g.depth, 32) << "no RGBA visual: the page cannot be transparent";
  EXPECT_EQ(x.motif_decorations(xid), 0) << "the window manager would draw a frame";
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.get(), xid, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(std::pair(hints.min_width, hints.min_height), minimum);
}

class GtkShell : public ::testing::Test {
protected:
  explicit GtkShell(const std::string& screen = "1920x1080x24") : x_(screen) {}

  void SetUp() override {
    if (x_.display().empty())
      GTEST_SKIP() << "Xvfb is not available";
    for (const char* sub : {"config", "cache", "data", "home", "system"})
      std::filesystem::create_directories(root_ + "/" + sub);
    mkdir((root_ + "/run").c_str(), 0700);
    socket_ = root_ + "/control.sock";
  }
  void TearDown() override {
    if (launcher_ && launcher_->running()) {
      // Politely first, so the WebKit processes go with it.
      fake::run(argv({"--quit"}), env(false));
      launcher_->wait(fake::kHangMs);
    }
    launcher_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::vector<std::string> argv(std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), BRENVO_BIN_DIR "/brenvo-launcher");
    return extra;
  }
  std::map<std::string, std::string> env(bool control = true) const {
    std::map<std::string, std::string> e = {
        {"DISPLAY", x_.display()},
        {"XDG_CONFIG_HOME", root_ + "/config"},
        {"XDG_CACHE_HOME", root_ + "/cache"},
        {"XDG_DATA_HOME", root_ + "/data"},
        {"XDG_RUNTIME_DIR", root_ + "/run"},
        {"HOME", root_ + "/home"},
        {"BRENVO_SYSTEM_ROOT", root_ + "/system"},
        {"BRENVO_GTK_CONTROL", control ? socket_ : ""},
        {"BRENVO_TEST_ENDPOINTS", endpoints_file()},
        // No accessibility bus runs here; its probe only adds a wait.
        {"NO_AT_BRIDGE", "1"},
        {"WAYLAND_DISPLAY", ""},
        // Stops the launcher at a script value made or returned outside the
        // page message whose context it is in (see the guard's source).
        {"LD_PRELOAD", BRENVO_BIN_DIR "/fake-js_context_guard.so"},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The guard is loaded ahead of the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    e["ASAN_OPTIONS"] =
        std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
#endif
    for (const auto& [k, v] : extra_env_)
      e[k] = v;
    return e;
  }

  // The page asks the core for news and status at once: every remote
  // service goes to a closed local port, never to a real host.
  std::string endpoints_file() const {
    std::string path = root_ + "/endpoints.json";
    const std::string closed = "http://127.0.0.1:1";
    const std::string api = api_root_.empty() ? closed : api_root_;
    fake::write_file(path, R"({"apiRoot":")" + api + R"(","rageDownloadRoot":")" + closed +
                               R"(","telegramWeb":")" + closed + R"(","discordWeb":")" + closed +
                               R"(","vkWeb":")" + closed + R"("})");
    return path;
  }

  void start() {
    std::filesystem::remove(socket_);
    launcher_ = std::make_unique<fake::Subprocess>(argv(), env(), false);
    ASSERT_TRUE(launcher_->started());
    auto loaded = fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"js", kLoaded}});
    ASSERT_TRUE(loaded) << "no control socket";
    ASSERT_TRUE(loaded->value("ok", false)) << loaded->dump();
    ASSERT_EQ((*loaded)["value"], "brenvo://localhost/index.html");
  }

  json request(const json& req) {
    auto answer = fake::gtk_control(socket_, req);
    EXPECT_TRUE(answer) << "no answer to " << req.dump();
    if (!answer)
      return json{{"ok", false}, {"error", "no answer"}};
    return *answer;
  }
  // The value of an async function body run in a window's page.
  json eval(const std::string& js, const std::string& label = "main") {
    json a = request({{"op", "eval"}, {"label", label}, {"js", js}});
    EXPECT_TRUE(a.value("ok", false)) << a.dump();
    return a.value("value", json());
  }
  json window(const std::string& label) {
    json a = request({{"op", "windows"}});
    for (const auto& w : a.value("value", json::array()))
      if (w.value("label", "") == label)
        return w;
    return json();
  }
  // Polls the window state until pred holds (the desktop answers asynchronously).
  template <class Pred> bool wait_window(const std::string& label, Pred pred) {
    for (int i = 0; i < 12000; ++i) {
      json w = window(label);
      if (!w.is_null() && pred(w))
        return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Starts a command from the page; its answer lands in window.__answer.
  void invoke_later(const std::string& command, const json& args) {
    eval("window.__answer = null; window.__BRENVO_IPC__.invoke('" + command + "', " + args.dump() +
         ").then(v => { window.__answer = {value: v} },"
         " e => { window.__answer = {error: String(e)} });"
         " return null");
  }
  // {"value": ...} or {"error": ...}; null when the page has no answer in time.
  json answer() {
    json a;
    for (int i = 0; i < 6000 && (a = eval("return window.__answer")).is_null(); ++i)
      std::this_thread::sleep_for(50ms);
    return a;
  }
  // The file dialogs on screen once their count is n; the last list otherwise.
  json dialogs(size_t n) {
    json list;
    for (int i = 0; i < 6000; ++i) {
      list = request({{"op", "dialogs"}}).value("value", json::array());
      if (list.size() == n)
        break;
      std::this_thread::sleep_for(50ms);
    }
    return list;
  }
  // Chooses path in the one open dialog, waits until it shows, then accepts.
  void choose_and_accept(const std::string& path) {
    json chose = request({{"op", "dialog_choose"}, {"path", path}});
    ASSERT_TRUE(chose.value("ok", false)) << chose.dump();
    json list;
    for (int i = 0; i < 6000; ++i) {
      list = dialogs(1);
      if (list.size() == 1 && list[0]["filename"] == path)
        break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0]["filename"], path) << list.dump();
    json pressed = request({{"op", "dialog_respond"}, {"response", "accept"}});
    ASSERT_TRUE(pressed.value("ok", false)) << pressed.dump();
  }

  // The picker's card as the X server shows it (see ShotPickerDrawsOnceAtItsOwnSize).
  void expect_card_drawn(const std::string& shot, const std::string& how) {
    json parts = eval(
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "await new Promise(r => setTimeout(r, 300));"
        "const box = (e) => { const b = e.getBoundingClientRect();"
        "  return [b.left, b.top, b.right, b.bottom].map(Math.round); };"
        "const card = document.querySelector('.ln-zak-shot__card');"
        "const heading = document.createRange();"
        "heading.selectNodeContents(card.querySelector('h2'));"
        "const bg = getComputedStyle(card).backgroundColor.match(/[\\d.]+/g).map(Number);"
        "return {card: box(card), heading: box(heading), bg, drawn: [box(heading),"
        "  ...[...card.querySelectorAll('button, .ln-plaque__c')].map(box)]}",
        "dirudoz-shot");
    ASSERT_EQ(parts["card"].size(), 4u) << how << parts.dump();
    ASSERT_GE(parts["bg"].size(), 3u) << how << parts.dump();
    XConnection x(x_.display());
    ASSERT_TRUE(x.get());
    Geometry g = x.geometry(window("dirudoz-shot").value("xid", 0ul));
    XImage* img = XGetImage(x.get(), DefaultRootWindow(x.get()), g.x, g.y, g.width, g.height,
                            AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    auto rgb = [](unsigned long p) {
      return std::array<int, 3>{int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    };
    constexpr int kEdge = 4; // the card's border and the drawn parts' antialiasing
    auto near_drawn = [&](int px, int py) {
      for (const json& b : parts["drawn"])
        if (px >= b[0].get<int>() - kEdge && px < b[2].get<int>() + kEdge &&
            py >= b[1].get<int>() - kEdge && py < b[3].get<int>() + kEdge)
          return true;
      return false;
    };
    std::map<unsigned long, int> colours;
    const json& c = parts["card"];
    for (int py = c[1].get<int>() + kEdge; py < c[3].get<int>() - kEdge; ++py)
      for (int px = c[0].get<int>() + kEdge; px < c[2].get<int>() - kEdge; ++px)
        if (px >= 0 && py >= 0 && px < g.width && py < g.height && !near_drawn(px, py))
          ++colours[XGetPixel(img, px, py)];
    // What the card stands on: the window's corner, outside the card.
    const auto base = rgb(XGetPixel(img, 2, 2));
    int light = 0;
    const json& h = parts["heading"];
    for (int py = std::max(0, h[1].get<int>()); py < std::min(g.height, h[3].get<int>()); ++py)
      for (int px = std::max(0, h[0].get<int>()); px < std::min(g.width, h[2].get<int>()); ++px) {
        auto p = rgb(XGetPixel(img, px, py));
        light += p[0] + p[1] + p[2] > 3 * 160;
      }
    save_png(BRENVO_BIN_DIR "/" + shot, img);
    XDestroyImage(img);
    ASSERT_FALSE(colours.empty()) << how << parts.dump();
    unsigned long plain = 0;
    int most = 0, stray = 0;
    for (auto [colour, n] : colours)
      if (n > most)
        most = n, plain = colour;
    for (auto [colour, n] : colours)
      stray += colour == plain ? 0 : n;
    EXPECT_EQ(stray, 0) << how << ": " << colours.size()
                        << " colours on the card's plain surface; see " BRENVO_BIN_DIR "/" << shot;
    const double alpha = parts["bg"].size() > 3 ? parts["bg"][3].get<double>() : 1.0;
    const auto surface = rgb(plain);
    for (int i = 0; i < 3; ++i) {
      const double want = parts["bg"][i].get<double>() * alpha + base[i] * (1 - alpha);
      EXPECT_NEAR(surface[i], want, 3) << how << ": channel " << i << " of the card over ("
                                       << base[0] << ", " << base[1] << ", " << base[2]
                                       << "); see " BRENVO_BIN_DIR "/" << shot;
    }
    EXPECT_GT(light, 20) << how << ": no heading drawn; see " BRENVO_BIN_DIR "/" << shot;
  }

  // Waits until the launcher holds key (by default the screenshot key F9).
  void wait_for_hotkey(const std::string& key = "F9") {
    const std::map<std::string, std::string> display = {{"DISPLAY", x_.display()}};
    bool held = false;
    for (int i = 0; i < 6000 && !held; ++i) {
      held = fake::run({kKeys, "grabbed", key}, display).out.rfind("held", 0) == 0;
      if (!held)
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(held) << "the launcher did not grab " << key;
  }
  void press_hotkey() { fake::run({kKeys, "press", "F9"}, {{"DISPLAY", x_.display()}}); }
  static constexpr const char* kKeys = BRENVO_BIN_DIR "/fake-xkeys";

  fake::XvfbDisplay x_;
  std::string api_root_; // the payment and launcher service; a closed port when empty
  std::map<std::string, std::string> extra_env_;
  std::string root_ = fake::make_temp_dir();
  std::string socket_;
  std::unique_ptr<fake::Subprocess> launcher_;
};

TEST_F(GtkShell, MainWindowOpensCentredFramelessTransparentAndNoSmallerThanItsSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  json w = window("main");
  ASSERT_FALSE(w.is_null());
  auto xid = w.value("xid", 0ul);
  ASSERT_NE(xid, 0u);
  XConnection x(x_.display());
  ASSERT_TRUE(x.get());

  ASSERT_NO_FATAL_FAILURE(expect_centred(x, xid, {1400, 800}, {1400, 800}));
  EXPECT_EQ(w.value("decorated", true), false);

  // Asking GTK for less leaves the window at its minimum.
  EXPECT_TRUE(request({{"op", "resize"}, {"width", 700}, {"height", 400}}).value("ok", false));
  std::this_thread::sleep_for(300ms);
  Geometry g = x.geometry(xid);
  EXPECT_EQ(g.width, 1400);
  EXPECT_EQ(g.height, 800);
}

TEST_F(GtkShell, HandbookButtonTogglesTheReferenceWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  eval("window.__seen = []; await window.__BRENVO_IPC__.listen('dirudoz:visible',"
       " e => window.__seen.push(e.payload)); return null");
  invoke_later("dirudoz_toggle", json::object());
  ASSERT_EQ(answer(), json({{"value", true}}));
  auto ready =
      fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"label", "dirudoz"}, {"js", kLoaded}});
  ASSERT_TRUE(ready && ready->value("ok", false)) << (ready ? ready->dump() : "no answer");
  EXPECT_EQ(eval("return [window.__DIRUDOZ__, window.__DIRUDOZ_TAB__]", "dirudoz"),
            json::parse(R"([true,"koap"])"));

  json w = window("dirudoz");
  ASSERT_FALSE(w.is_null());
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["decorated"], false);
  XConnection x(x_.display());
  ASSERT_TRUE(x.get());
  Window xid = w.value("xid", 0ul);
  ASSERT_NE(xid, 0u);
  ASSERT_NO_FATAL_FAILURE(expect_centred(x, xid, {1020, 720}, {780, 540}));
  auto state = x.net_wm_state(xid);
  EXPECT_TRUE(state.count("_NET_WM_STATE_ABOVE")) << "not kept above";
  EXPECT_TRUE(state.count("_NET_WM_STATE_SKIP_TASKBAR")) << "has a taskbar button";

  invoke_later("dirudoz_toggle", json::object());
  ASSERT_EQ(answer(), json({{"value", false}}));
  EXPECT_TRUE(wait_window("dirudoz", [](const json& w) { return w["visible"] == false; }));
  json seen;
  for (int i = 0; i < 15000 && (seen = eval("return window.__seen")).size() < 2; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(seen, json::parse("[true,false]"));
}

TEST_F(GtkShell, PageTalksToTheCoreUnderThePolicyAndStaysOnItsOrigin) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(eval("return await window.__BRENVO_IPC__.invoke('app_version')"),
            brenvo::build::kVersion);
  EXPECT_EQ(eval("try { await window.__BRENVO_IPC__.invoke('no_such_thing'); return 'resolved' }"
                 " catch (e) { return e }"),
            "Command no_such_thing not found");

  // An inline script is not among the policy's script sources.
  json csp = eval(R"(
    let violated = null;
    document.addEventListener('securitypolicyviolation', e => { violated = e.effectiveDirective });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    await new Promise(r => setTimeout(r, 200));
    return { ran: window.__inlineRan === true, violated })");
  EXPECT_EQ(csp["ran"], false);
  EXPECT_EQ(csp["violated"], "script-src-elem");

  // A foreign address is refused before any request leaves: nothing connects here.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string foreign = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  json nav = eval("const opened = window.open('" + foreign +
                  "');"
                  "location.href = '" +
                  foreign +
                  "';"
                  "await new Promise(r => setTimeout(r, 500));"
                  "return { opened: opened === null, href: location.href }");
  EXPECT_EQ(nav["opened"], true);
  EXPECT_EQ(nav["href"], "brenvo://localhost/index.html");
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the page reached " << foreign;
  close(listener);
  json other_host = eval("location.href = 'brenvo://elsewhere/index.html';"
                         "await new Promise(r => setTimeout(r, 300)); return location.href");
  EXPECT_EQ(other_host, "brenvo://localhost/index.html");
  EXPECT_EQ(window("main").value("uri", ""), "brenvo://localhost/index.html");
}

// An answer of megabytes goes to the view in pieces, which the page's
// transport joins before it settles the call: a text as itself, anything
// else as its frame, whole characters across the cuts.
TEST_F(GtkShell, AnAnswerOfMegabytesReachesThePageWhole) {
  // Base64 of a little over 4 MiB.
  std::string bytes((size_t(3) << 20) + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 131 + (i >> 11));
  const std::string folder = root_ + "/home/Pictures/Screenshots";
  std::filesystem::create_directories(folder);
  fake::write_file(folder + "/big.png", bytes);
  ASSERT_NO_FATAL_FAILURE(start());
  invoke_later("dirudoz_toggle", json::object());
  ASSERT_EQ(answer(), json({{"value", true}}));
  auto ready =
      fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"label", "dirudoz"}, {"js", kLoaded}});
  ASSERT_TRUE(ready && ready->value("ok", false));
  std::string expected = "data:image/png;base64,";
  brenvo::base64_append(expected, bytes);
  json got = eval("return await window.__BRENVO_IPC__.invoke('dirudoz_screenshot_preview',"
                  " {id: 'big.png'})",
                  "dirudoz");
  ASSERT_TRUE(got.is_string()) << got.dump().substr(0, 200);
  EXPECT_EQ(got.get<std::string>().size(), expected.size());
  EXPECT_TRUE(got == expected);

  // Not a text: a list whose text of two-byte characters spans pieces of
  // 2 MiB. The cuts on either side of its one ASCII character lie at odd and
  // even bytes of the text: some cut inside a character, whatever comes
  // before the text.
  const std::string zh = "\xd0\xb6";
  std::string text;
  for (size_t i = 0; i < (size_t(1) << 20); ++i)
    text += zh;
  text += '!';
  for (size_t i = 0; i < (size_t(1) << 20); ++i)
    text += zh;
  const std::string ai = root_ + "/config/BRENVO/dirudoz/ai";
  std::filesystem::create_directories(ai);
  fake::write_file(ai + "/chat.json", json::array({{{"id", 1}, {"role", "user"}, {"text", text}}}).dump());
  json chat = eval("const v = await window.__BRENVO_IPC__.invoke('dirudoz_ai_chat_load');"
                   "return v.length === 1 ? v[0].text : JSON.stringify(v).slice(0, 200)",
                   "dirudoz");
  ASSERT_TRUE(chat.is_string());
  EXPECT_EQ(chat.get<std::string>().size(), text.size());
  EXPECT_TRUE(chat == text);
  // The view goes on answering as before.
  EXPECT_EQ(eval("return await window.__BRENVO_IPC__.invoke('app_version')", "dirudoz"),
            brenvo::build::kVersion);
}

// Each piece goes once the page has run the one before it, so the page draws
// between them: here each piece is made to hold the page for 40 ms. Handed
// over all at once, the pieces ran back to back with no frame between any.
TEST_F(GtkShell, ThePageDrawsBetweenThePiecesOfAnAnswer) {
  // Noise: a data URL of a little under 8 MiB.
  std::string bytes((size_t(6) << 20) - 300, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::string folder = root_ + "/home/Pictures/Screenshots";
  std::filesystem::create_directories(folder);
  fake::write_file(folder + "/big.png", bytes);
  ASSERT_NO_FATAL_FAILURE(start());
  invoke_later("dirudoz_toggle", json::object());
  ASSERT_EQ(answer(), json({{"value", true}}));
  auto ready =
      fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"label", "dirudoz"}, {"js", kLoaded}});
  ASSERT_TRUE(ready && ready->value("ok", false));
  // The transport keeps each piece with a push: the page's own push, timed.
  json got = eval(R"(
    const frames = [], pieces = [];
    let drawing = true;
    const tick = () => { frames.push(performance.now()); if (drawing) requestAnimationFrame(tick); };
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    requestAnimationFrame(tick);
    const push = Array.prototype.push;
    Array.prototype.push = function (...a) {
      if (typeof a[0] === 'string' && a[0].length > 500000) {
        const start = performance.now();
        while (performance.now() < start + 40) {}
        push.call(pieces, [start, performance.now()]);
      }
      return push.apply(this, a);
    };
    let v;
    try {
      v = await window.__BRENVO_IPC__.invoke('dirudoz_screenshot_preview', {id: 'big.png'});
    } finally {
      Array.prototype.push = push;
      drawing = false;
    }
    // The page's clock ticks in whole milliseconds here: a frame right after
    // a piece may read the time it ended.
    let between = 0;
    for (let i = 1; i < pieces.length; i++)
      if (frames.some((f) => f >= pieces[i - 1][1] && f <= pieces[i][0])) between++;
    return {length: v.length, pieces: pieces.length, between})",
                  "dirudoz");
  EXPECT_EQ(got["length"], 22 + (bytes.size() + 2) / 3 * 4) << got.dump();
  // Pieces of 2 MiB: three kept, and the last joined to them.
  EXPECT_EQ(got["pieces"], 4) << got.dump();
  // A loaded machine may skip a frame, never all of them.
  EXPECT_GE(got["between"].get<int>(), 1) << got.dump();
}

TEST_F(GtkShell, AnotherLabelCallsTheProgramButNoBuiltinAndGetsItsGlobals) {
  ASSERT_NO_FATAL_FAILURE(start());
  json made = request({{"op", "create_window"},
                       {"label", "other"},
                       {"init_script", "window.__startGlobal = {n: 42};"}});
  ASSERT_TRUE(made.value("ok", false)) << made.dump();
  auto ready =
      fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"label", "other"}, {"js", kLoaded}});
  ASSERT_TRUE(ready && ready->value("ok", false));
  json r = eval(R"(
    const ipc = window.__BRENVO_IPC__;
    const out = { global: window.__startGlobal.n, version: await ipc.invoke('app_version') };
    try { await ipc.listen('app:second_instance', () => {}); out.listen = 'granted' }
    catch (e) { out.listen = e }
    return out)",
                "other");
  EXPECT_EQ(r["global"], 42);
  EXPECT_EQ(r["version"], brenvo::build::kVersion);
  EXPECT_EQ(r["listen"], "event.listen is not allowed on window \"other\"");
  // The window the globals were not given to has none.
  EXPECT_EQ(eval("return typeof window.__startGlobal"), "undefined");
  EXPECT_EQ(eval("await window.__BRENVO_IPC__.listen('x', () => {}); return 'granted'"), "granted");
}

TEST_F(GtkShell, EventPayloadsReachThePageInTheirDeclaredMemberOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  // No client is installed here: the launch checks, then fails, in two events.
  json keys = eval(R"(
    const ipc = window.__BRENVO_IPC__;
    const seen = [];
    await ipc.listen('launch:progress', e => seen.push(Object.keys(e.payload)));
    await ipc.invoke('play_launch', { host: '127.0.0.1', port: 22005 });
    for (let i = 0; i < 6000 && seen.length < 2; ++i) await new Promise(r => setTimeout(r, 50));
    return seen)");
  EXPECT_EQ(keys, json::parse(R"([["stage","pct","indeterminate"],["stage","pct","error"]])"));
}

TEST_F(GtkShell, DeeplyNestedPageMessageIsRefusedAndTheWindowStaysUp) {
  ASSERT_NO_FATAL_FAILURE(start());
  json r = eval(R"(
    const ipc = window.__BRENVO_IPC__;
    const nested = n => { let v = []; for (let i = 1; i < n; ++i) v = [v]; return v };
    const out = {};
    try { await ipc.invoke('app_version', { deep: nested(5000) }); out.deep = 'answered' }
    catch (e) { out.deep = e }
    out.after = await ipc.invoke('app_version');
    return out)");
  EXPECT_EQ(r["deep"], "a message nests deeper than 128 levels");
  EXPECT_EQ(r["after"], brenvo::build::kVersion);
}

TEST_F(GtkShell, CloseHidesTheWindowAndASecondStartOrTheTrayBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  eval("window.__seen = []; await window.__BRENVO_IPC__.listen('app:second_instance',"
       " e => window.__seen.push(e)); return null");
  ASSERT_TRUE(request({{"op", "close"}}).value("ok", false));
  EXPECT_TRUE(wait_window("main", [](const json& w) { return w["visible"] == false; }));

  auto second = fake::run(argv(), env(false));
  EXPECT_EQ(second.code, 0);
  EXPECT_TRUE(wait_window("main", [](const json& w) { return w["visible"] == true; }));
  json seen;
  for (int i = 0; i < 15000 && (seen = eval("return window.__seen")).empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(seen, json::parse(R"([{"event":"app:second_instance","payload":null}])"));
  EXPECT_TRUE(launcher_->running());

  json tray = request({{"op", "tray"}}).value("value", json());
  EXPECT_EQ(tray["tooltip"], "Brenvo - Лаунчер");
  EXPECT_EQ(tray["items"], json::parse(R"([{"id":"open","text":"Открыть лаунчер"},
                                           {"id":"quit","text":"Выход"}])"));
  ASSERT_TRUE(request({{"op", "close"}}).value("ok", false));
  EXPECT_TRUE(wait_window("main", [](const json& w) { return w["visible"] == false; }));
  ASSERT_TRUE(request({{"op", "tray_press"}, {"id", "open"}}).value("ok", false));
  EXPECT_TRUE(wait_window("main", [](const json& w) { return w["visible"] == true; }));
}

TEST_F(GtkShell, QuitEndsBothStartsAndLocalStorageSurvivesARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(eval("localStorage.setItem('smoke', 'kept'); return localStorage.getItem('smoke')"),
            "kept");
  auto quit = fake::run(argv({"--quit"}), env(false));
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(launcher_->wait(fake::kHangMs), 0);

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(eval("return localStorage.getItem('smoke')"), "kept");
  ASSERT_TRUE(request({{"op", "tray_press"}, {"id", "quit"}}).value("ok", false));
  EXPECT_EQ(launcher_->wait(fake::kHangMs), 0);
}

TEST_F(GtkShell, DragRegionMovesTheWindowAfterTheFirstPixels) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A title bar of our own: marked, with an excluded child and a button.
  eval(R"(
    const bar = document.createElement('div');
    bar.setAttribute('data-brenvo-drag', '');
    bar.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:40px;z-index:99999';
    bar.innerHTML = '<span data-brenvo-drag="false" style="position:absolute;left:300px;' +
      'width:100px;height:40px;display:block"></span>';
    document.body.appendChild(bar);
    return null)");
  json w = window("main");
  XConnection x(x_.display());
  ASSERT_TRUE(x.get());
  Window xid = w.value("xid", 0ul);
  Geometry before = x.geometry(xid);

  Display* d = x.get();
  auto pointer = [&](int px, int py) {
    XTestFakeMotionEvent(d, 0, before.x + px, before.y + py, 0);
    XFlush(d);
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, 0);
    XFlush(d);
  };
  auto moved_since = [&](int want_dx, int want_dy) {
    Geometry g = x.geometry(xid);
    return std::abs(g.x - before.x - want_dx) <= 12 && std::abs(g.y - before.y - want_dy) <= 12;
  };

  // On the excluded child nothing moves.
  pointer(350, 20);
  button(true);
  std::this_thread::sleep_for(100ms);
  for (int i = 1; i <= 10; ++i) {
    pointer(350 + 12 * i, 20 + 8 * i);
    std::this_thread::sleep_for(30ms);
  }
  button(false);
  std::this_thread::sleep_for(500ms);
  Geometry still = x.geometry(xid);
  EXPECT_EQ(still.x, before.x);
  EXPECT_EQ(still.y, before.y);

  // On the bar the window follows once the pointer has left the press by a
  // few pixels. A loaded machine may deliver the page's drag request late, so
  // the hand waits (stirring by a pixel) until the window answers, then moves
  // on; the window follows the pointer from where the drag took.
  pointer(100, 20);
  button(true);
  std::this_thread::sleep_for(100ms);
  pointer(106, 24);
  pointer(112, 28);
  auto until = std::chrono::steady_clock::now() + fake::kHang;
  bool started = false;
  for (int n = 0; !started && std::chrono::steady_clock::now() < until; ++n) {
    pointer(112 + (n & 1), 28);
    std::this_thread::sleep_for(50ms);
    Geometry g = x.geometry(xid);
    started = g.x != before.x || g.y != before.y;
  }
  ASSERT_TRUE(started) << "the window never followed the drag";
  Geometry at_start = x.geometry(xid);
  for (int i = 1; i <= 10; ++i) {
    pointer(112 + 10 * i, 28 + 6 * i);
    std::this_thread::sleep_for(30ms);
  }
  until = std::chrono::steady_clock::now() + fake::kHang;
  while (!moved_since(at_start.x - before.x + 100, at_start.y - before.y + 60) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  button(false);
  std::this_thread::sleep_for(300ms);
  Geometry moved = x.geometry(xid);
  EXPECT_NEAR(moved.x - at_start.x, 100, 3);
  EXPECT_NEAR(moved.y - at_start.y, 60, 3);
}

TEST_F(GtkShell, ScreenshotOfTheWindowOverACompositedDesktop) {
  x_.start_compositor();
  ASSERT_NO_FATAL_FAILURE(start());
  // Give the page its first frames after the load.
  eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
       "await new Promise(r => setTimeout(r, 500)); return null");
  XConnection x(x_.display());
  ASSERT_TRUE(x.get());
  Window root = DefaultRootWindow(x.get());
  XImage* img = XGetImage(x.get(), root, 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
  ASSERT_TRUE(img);
  const std::string path = BRENVO_BIN_DIR "/gtk_smoke.png";
  EXPECT_TRUE(save_png(path, img));
  // The window's area shows a page, not one flat colour.
  std::set<unsigned long> colours;
  for (int y = 140; y < 940; y += 7)
    for (int x = 260; x < 1660; x += 7)
      colours.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  EXPECT_GT(colours.size(), 8u) << "nothing drawn in the window";
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

// The picker, drawn over the flat desktop (the main window is hidden), seen
// through the X server: its card's plain surface, away from the heading,
// buttons and corners, is one colour, the card's own colour laid over what
// the card stands on (the 8 px around it), and its heading is drawn in light
// text. Each earlier frame left behind (the first, in the fallback font)
// would show through a see-through card as a second colour; a picker that
// draws nothing is black throughout.
TEST_F(GtkShell, ShotPickerDrawsOnceAtItsOwnSize) {
  std::filesystem::create_directories(root_ + "/config/BRENVO");
  fake::write_file(root_ + "/config/BRENVO/dirudoz.json",
                   R"({"screenshot": {"categories": ["Дорога", "Мост"]}})");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for_hotkey());
  ASSERT_TRUE(request({{"op", "close"}, {"label", "main"}}).value("ok", false));
  ASSERT_TRUE(wait_window("main", [](const json& w) { return !w.value("visible", true); }));

  // First on a desktop without a compositing manager, then with one that
  // starts while the picker is built and hidden, then once that one has
  // ended, when the card is opaque again.
  enum class Compositor { none, starts, ends };
  const struct {
    Compositor change;
    const char* how;
    const char* shot;
  } rounds[] = {
      {Compositor::none, "without a compositor", "gtk_picker_opaque.png"},
      {Compositor::starts, "with a compositor", "gtk_picker_composited.png"},
      {Compositor::ends, "once the compositor has ended", "gtk_picker_opaque_again.png"},
  };
  for (const auto& step : rounds) {
    const std::string how = step.how;
    if (step.change == Compositor::starts && !x_.start_compositor())
      GTEST_SKIP() << "xcompmgr is not available";
    if (step.change == Compositor::ends)
      x_.stop_compositor();
    if (step.change != Compositor::none) {
      const bool want = step.change == Compositor::starts;
      XConnection x(x_.display());
      Atom cm = XInternAtom(x.get(), "_NET_WM_CM_S0", False);
      bool owned = !want;
      for (const auto until = std::chrono::steady_clock::now() + fake::kHang;
           (owned = XGetSelectionOwner(x.get(), cm) != 0) != want &&
           std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(25ms);
      ASSERT_EQ(owned, want) << how << ": the compositing selection did not follow xcompmgr";
    }
    press_hotkey();
    ASSERT_TRUE(wait_window("dirudoz-shot", [](const json& w) { return w.value("visible", false); }))
        << how;
    auto ready = fake::gtk_control_until_ok(
        socket_, {{"op", "eval"}, {"label", "dirudoz-shot"}, {"js", kLoaded}});
    ASSERT_TRUE(ready && ready->value("ok", false)) << how;
    // Two categories: one row, 64 + 124 high. The page is laid out once at
    // that size and fits it; the window never takes the page's own height.
    json seen = eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                     "await new Promise(r => setTimeout(r, 300));"
                     "return [innerWidth, innerHeight, document.documentElement.scrollHeight]",
                     "dirudoz-shot");
    EXPECT_EQ(seen, json({680, 188, 188})) << how;
    XConnection x(x_.display());
    ASSERT_TRUE(x.get());
    Geometry g = x.geometry(window("dirudoz-shot").value("xid", 0ul));
    EXPECT_EQ(std::pair(g.width, g.height), std::pair(680, 188)) << how;
    EXPECT_EQ(g.x, (kScreenW - 680) / 2) << how;
    // Colours alone cannot tell: on a screen without a compositor a
    // see-through card looks as an opaque one does.
    EXPECT_EQ(window("dirudoz-shot").value("opaque", false), step.change != Compositor::starts)
        << how;
    ASSERT_NO_FATAL_FAILURE(expect_card_drawn(step.shot, how));
    // Escape cancels: the picker hides, for the next round to open it again.
    eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null",
         "dirudoz-shot");
    ASSERT_TRUE(wait_window("dirudoz-shot", [](const json& w) { return !w.value("visible", true); }))
        << how;
  }
}

// Payment checks against a peer that sends its head and then nothing end on
// the client's timeout, 12 s after their message: by then WebKit has made
// new script contexts (new engine instances) for the messages that followed.
// Rounds of such late answers go to a window that waits for them, to a page
// reloaded and to a window destroyed while hundreds of them are under way,
// and then the window idles. Every document still there gets each of its
// answers; a document that has gone gets none; the launcher stays up, with
// WebKit's allocator checking its heap all along. The guard every test here
// preloads stops the launcher at the first answer made as a script value
// after its message's signal, in the context WebKit made for that message
// and has let go of: the heap damage that follows shows only minutes later.
TEST_F(GtkShell, LateAnswersReachTheDocumentsStillThereAndTheWindowLivesOn) {
  fake::ServicePeer peer;
  fake::Script stall = fake::Script::json(200, R"({"data":{"exists":true}})");
  stall.fault = fake::Script::Fault::StallAfterHeaders;
  peer.route("POST", "/api/v1/payments/check-player", stall);
  api_root_ = peer.root();
  extra_env_ = {{"JSC_libpasScavengeContinuously", "true"}, {"G_DEBUG", "fatal-criticals"}};
  ASSERT_NO_FATAL_FAILURE(start());
  // Starts n checks from a window's page; their answers gather in __late.
  auto fire = [&](const std::string& label, int n) {
    eval("window.__late = window.__late || [];"
         "for (let i = 0; i < " + std::to_string(n) + "; ++i)"
         "  window.__BRENVO_IPC__.invoke('donate_check_player', {gameId: String(i)})"
         "    .then(v => window.__late.push({value: v}), e => window.__late.push({error: String(e)}));"
         "return null",
         label);
  };
  auto open_window = [&](const std::string& label) {
    json made = request({{"op", "create_window"}, {"label", label}});
    ASSERT_TRUE(made.value("ok", false)) << made.dump();
    auto ready =
        fake::gtk_control_until_ok(socket_, {{"op", "eval"}, {"label", label}, {"js", kLoaded}});
    ASSERT_TRUE(ready && ready->value("ok", false)) << label;
  };
  auto late_answers = [&](const std::string& label, size_t want) {
    json got;
    for (int i = 0; i < 6000; ++i) {
      got = eval("return window.__late || []", label);
      if (got.size() >= want)
        break;
      std::this_thread::sleep_for(50ms);
    }
    return got;
  };
  // The peer's workers stay on the stalled answers: later checks get no head
  // at all. Either way the answer comes when the client gives up.
  const std::set<json> late = {{{"error", "Некорректный ответ сервера оплаты"}},
                               {{"error", "Нет связи с сервером оплаты"}}};
  ASSERT_NO_FATAL_FAILURE(open_window("reloaded"));
  constexpr int kRounds = 5, kWaited = 40, kAbandoned = 80;
  for (int round = 1; round <= kRounds; ++round) {
    const std::string gone = "gone" + std::to_string(round);
    ASSERT_NO_FATAL_FAILURE(open_window(gone));
    fire(gone, kAbandoned);
    fire("reloaded", kAbandoned);
    fire("main", kWaited);
    ASSERT_TRUE(request({{"op", "destroy"}, {"label", gone}}).value("ok", false));
    // The old document stays complete until the new one commits: wait for a
    // document without the old one's mark.
    eval("window.__reloading = true; location.reload(); return null", "reloaded");
    auto ready = fake::gtk_control_until_ok(
        socket_,
        {{"op", "eval"},
         {"label", "reloaded"},
         {"js", std::string("if (window.__reloading) throw 'the old document';") + kLoaded}});
    ASSERT_TRUE(ready && ready->value("ok", false)) << "round " << round;
    // The main window's answers come after those started before them.
    json got = late_answers("main", kWaited * round);
    ASSERT_EQ(got.size(), size_t(kWaited * round)) << "round " << round;
    for (const json& a : got)
      ASSERT_TRUE(late.count(a)) << "round " << round << ": " << a.dump();
    EXPECT_EQ(window(gone), json()) << "round " << round;
    EXPECT_EQ(eval("return window.__late === undefined", "reloaded"), true) << "round " << round;
    ASSERT_TRUE(launcher_->running()) << "the launcher died in round " << round;
  }
  // The idle after: what a player's next look at the window would ask.
  constexpr int kIdleCalls = 200;
  for (int i = 0; i < kIdleCalls && launcher_->running(); ++i) {
    json r = request({{"op", "eval"},
                      {"js", "await new Promise(r => setTimeout(r, 100));"
                             "return await window.__BRENVO_IPC__.invoke('app_version')"}});
    ASSERT_EQ(r.value("value", json()), brenvo::build::kVersion) << "call " << i << ": " << r.dump();
  }
  ASSERT_TRUE(launcher_->running()) << "the launcher died in the idle";
  // A late answer of the reloaded document's own still reaches it.
  fire("reloaded", 1);
  json own = late_answers("reloaded", 1);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(late.count(own[0])) << own.dump();
}

// A 1366 x 768 screen, smaller than the launcher's 1400 x 800.
class GtkShellSmallScreen : public GtkShell {
protected:
  GtkShellSmallScreen() : GtkShell("1366x768x24") {}
};

// The launcher window and a picker of sixty categories (1,404 px by their
// rows) take the screen's work area: every control of the title bar and the
// picker's heading and buttons are on it; the picker's options scroll.
TEST_F(GtkShellSmallScreen, TheLauncherAndThePickerFitTheScreen) {
  std::filesystem::create_directories(root_ + "/config/BRENVO");
  json cats = json::array();
  for (int i = 1; i <= 60; ++i)
    cats.push_back("Категория " + std::to_string(i));
  fake::write_file(root_ + "/config/BRENVO/dirudoz.json",
                   json({{"screenshot", {{"categories", cats}}}}).dump());
  ASSERT_NO_FATAL_FAILURE(start());
  XConnection x(x_.display());
  ASSERT_TRUE(x.get());
  auto main_xid = window("main").value("xid", 0ul);
  Geometry g = x.geometry(main_xid);
  EXPECT_EQ(std::vector<int>({g.x, g.y, g.width, g.height}), std::vector<int>({0, 0, 1366, 768}));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.get(), main_xid, &hints, &supplied));
  EXPECT_EQ(std::pair(hints.min_width, hints.min_height), std::pair(1366, 768));
  // Each title-bar button lies on the screen and takes a click at its centre.
  json buttons = eval(
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return [...document.querySelectorAll('.ln-winbtn')].map(b => {"
      "  const r = b.getBoundingClientRect();"
      "  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "  return [Math.round(r.right), Math.round(r.bottom), b.contains(hit)]; })");
  ASSERT_EQ(buttons.size(), 3u) << buttons.dump();
  for (const json& b : buttons) {
    EXPECT_LE(b[0].get<int>(), 1366) << buttons.dump();
    EXPECT_LE(b[1].get<int>(), 768) << buttons.dump();
    EXPECT_TRUE(b[2].get<bool>()) << buttons.dump();
  }

  ASSERT_NO_FATAL_FAILURE(wait_for_hotkey());
  ASSERT_TRUE(request({{"op", "close"}, {"label", "main"}}).value("ok", false));
  ASSERT_TRUE(wait_window("main", [](const json& w) { return !w.value("visible", true); }));
  press_hotkey();
  ASSERT_TRUE(wait_window("dirudoz-shot", [](const json& w) { return w.value("visible", false); }));
  auto ready = fake::gtk_control_until_ok(
      socket_, {{"op", "eval"},
                {"label", "dirudoz-shot"},
                {"js", "if (document.querySelectorAll('.ln-zak-shot__grid button').length !== 60)"
                       " throw 'rendering';" +
                           std::string(kLoaded)}});
  ASSERT_TRUE(ready && ready->value("ok", false)) << (ready ? ready->dump() : "no answer");
  json held = eval(
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const grid = document.querySelector('.ln-zak-shot__grid');"
      "const row = [...document.querySelectorAll('.ln-zak-shot__row button')];"
      "const hit = (r) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "grid.lastElementChild.scrollIntoView({block: 'nearest'});"
      "const last = grid.lastElementChild.getBoundingClientRect();"
      "return {size: [innerWidth, innerHeight], options: grid.children.length,"
      "  heading: document.querySelector('.ln-zak-shot__card h2').getBoundingClientRect().top,"
      "  buttons: row.every(b => b.getBoundingClientRect().bottom <= innerHeight &&"
      "                          b.contains(hit(b.getBoundingClientRect()))),"
      "  scrolls: grid.scrollHeight > grid.clientHeight,"
      "  last: grid.lastElementChild.contains(hit(last))}",
      "dirudoz-shot");
  EXPECT_EQ(held["size"], json({680, 768})) << held.dump();
  EXPECT_EQ(held["options"], 60) << held.dump();
  EXPECT_GE(held["heading"].get<double>(), 0) << held.dump();
  EXPECT_TRUE(held["buttons"].get<bool>()) << held.dump();
  EXPECT_TRUE(held["scrolls"].get<bool>()) << held.dump();
  EXPECT_TRUE(held["last"].get<bool>()) << held.dump();
  g = x.geometry(window("dirudoz-shot").value("xid", 0ul));
  EXPECT_EQ(std::vector<int>({g.x, g.y, g.width, g.height}),
            std::vector<int>({(1366 - 680) / 2, 0, 680, 768}));
}

TEST_F(GtkShell, FolderDialogAnswersTheChosenFolderAndCancelAnswersNothing) {
  const std::string gta = root_ + "/games/Grand Theft Auto V";
  std::filesystem::create_directories(gta);
  fake::write_file(gta + "/GTA5.exe", "");
  ASSERT_NO_FATAL_FAILURE(start());

  invoke_later("game_pick_folder", {{"kind", "gta"}});
  json open = dialogs(1);
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["title"], "Папка GTA V");
  EXPECT_EQ(open[0]["action"], "select-folder");
  EXPECT_EQ(eval("return window.__answer"), nullptr) << "answered before the dialog was";
  ASSERT_NO_FATAL_FAILURE(choose_and_accept(gta));
  EXPECT_EQ(answer(), json({{"value", gta}}));
  EXPECT_EQ(dialogs(0), json::array());
  // Stored: detection now starts from the folder picked.
  invoke_later("game_detect", json::object());
  json detected = answer();
  EXPECT_EQ(detected["value"]["gta"], gta) << detected.dump();
  EXPECT_EQ(detected["value"]["gtaSource"], "manual") << detected.dump();

  invoke_later("game_pick_folder", {{"kind", "rage"}});
  open = dialogs(1);
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["title"], "Папка RAGE Multiplayer");
  ASSERT_TRUE(request({{"op", "dialog_respond"}, {"response", "cancel"}}).value("ok", false));
  EXPECT_EQ(answer(), json({{"value", nullptr}}));
  EXPECT_EQ(dialogs(0), json::array());
}

TEST_F(GtkShell, SaveDialogWritesTheLogArchiveToTheFileChosen) {
  const std::string rage = root_ + "/RAGEMP", out = root_ + "/out";
  std::filesystem::create_directories(rage + "/logs");
  std::filesystem::create_directories(out);
  fake::write_file(rage + "/ragemp_v.exe", "");
  fake::write_file(rage + "/logs/main.log", "[ERROR] one\n");
  ASSERT_NO_FATAL_FAILURE(start());
  invoke_later("game_pick_folder", {{"kind", "rage"}});
  ASSERT_EQ(dialogs(1).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(choose_and_accept(rage));
  ASSERT_EQ(answer(), json({{"value", rage}}));
  ASSERT_EQ(dialogs(0), json::array());

  invoke_later("logs_export", json::object());
  json open = dialogs(1);
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["title"], "Сохранить архив логов");
  EXPECT_EQ(open[0]["action"], "save");
  EXPECT_TRUE(std::regex_match(open[0].value("name", ""),
                               std::regex(R"(logs-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)")))
      << open[0].dump();
  EXPECT_EQ(open[0]["overwrite_confirmation"], true);
  EXPECT_EQ(open[0]["filters"],
            json::parse(R"([{"name":"ZIP-архив","patterns":["*.zip","*.ZIP"]}])"));
  const std::string chosen = out + "/chosen.zip";
  ASSERT_NO_FATAL_FAILURE(choose_and_accept(chosen));
  EXPECT_EQ(answer(), json({{"value", chosen}}));
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-Z1", chosen}).out, "logs/main.log\n");
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", chosen, "logs/main.log"}).out, "[ERROR] one\n");
}

// The handbook's tab key over a game, as players run it: on a bare X server
// and under metacity, xfwm4 and openbox (each prevents focus stealing its own
// way), over a game window that stamps its user time on its own input as
// Wine's do and one that does not, windowed and fullscreen. The launcher
// never sees the key itself (the hotkey thread grabs it), so a focus request
// with the time of its own last input would be older than the game's focus
// and refused; a show that leaves the game its keys must say so on every
// showing, whatever the handbook's history; a fullscreen game stays above
// every window not its own; and a bare server gives the keyboard to no one
// when the window that has it goes.
struct Desk {
  const char* window_manager; // empty: a bare X server
  bool stamps_user_time;
  bool fullscreen;
};

void PrintTo(const Desk& d, std::ostream* os) {
  *os << (*d.window_manager ? d.window_manager : "bare X") << ", game "
      << (d.stamps_user_time ? "stamping its user time" : "without a user time") << ", "
      << (d.fullscreen ? "fullscreen" : "windowed");
}

class GtkFocus : public GtkShell, public ::testing::WithParamInterface<Desk> {
protected:
  void SetUp() override {
    GtkShell::SetUp();
    if (IsSkipped())
      return;
    if (managed() && !x_.start_window_manager(GetParam().window_manager))
      GTEST_SKIP() << GetParam().window_manager << " is not installed";
    // A window that goes between two requests about it (the managers' own
    // pop-ups, say) makes the second fail: that request answers so, where
    // Xlib's own handler would end the test program.
    previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_TRUE(d_);
    if (managed()) {
      ASSERT_TRUE(until([&] { return window_manager_up(); }))
          << GetParam().window_manager << " did not come up";
    }
  }
  void TearDown() override {
    GtkShell::TearDown();
    if (game_)
      game_->kill_now();
    if (d_)
      XCloseDisplay(d_);
    XSetErrorHandler(previous_handler_);
  }
  bool managed() const { return *GetParam().window_manager != '\0'; }

  // Checks pred at once and again at each event on the connection.
  template <class Pred> bool until(Pred pred, int timeout_ms = kFocusMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 20);
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
      }
    }
    return true;
  }
  bool window_manager_up() {
    Atom supported = XInternAtom(d_, "_NET_SUPPORTED", False);
    Atom active = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool up = false;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), supported, 0, 1024, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data)
      for (unsigned long i = 0; i < count && !up; ++i)
        up = reinterpret_cast<Atom*>(data)[i] == active;
    if (data)
      XFree(data);
    return up;
  }
  // Returns once the window manager has handled every request made before:
  // it answers _NET_REQUEST_FRAME_EXTENTS for a window of ours in order.
  void settle() {
    if (!managed()) {
      XSync(d_, False);
      return;
    }
    const Window root = DefaultRootWindow(d_);
    Window probe = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(d_, "_NET_FRAME_EXTENTS", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = probe;
    ev.xclient.message_type = XInternAtom(d_, "_NET_REQUEST_FRAME_EXTENTS", False);
    ev.xclient.format = 32;
    XSendEvent(d_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    EXPECT_TRUE(until([&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d_, probe, extents, 0, 4, False, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      if (data)
        XFree(data);
      return type != 0;
    })) << "the window manager did not answer";
    XDestroyWindow(d_, probe);
  }
  // Whether the X focus is on top or inside it.
  bool focus_in(Window top) {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w != PointerRoot && inside(w, top);
  }
  // Whether w is top or one of its descendants.
  bool inside(Window w, Window top) {
    while (w != 0 && w != DefaultRootWindow(d_)) {
      if (w == top)
        return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &n))
        return false;
      if (children)
        XFree(children);
      w = parent;
    }
    return false;
  }
  // Where the focus is, for a failure's message.
  std::string focus_owner() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    const std::pair<Window, const char*> known[] = {
        {game_xid_, "the game"}, {xid("dirudoz"), "the handbook"}, {xid("main"), "the launcher"}};
    for (const auto& [top, name] : known)
      if (top && focus_in(top))
        return std::string("on ") + name;
    if (w == PointerRoot || w == DefaultRootWindow(d_))
      return "on the root window (no one)";
    return "on window " + std::to_string(w);
  }
  // Wakes the wait at each focus change in or out of top.
  bool focus_comes_to(Window top) {
    XSelectInput(d_, top, FocusChangeMask | StructureNotifyMask);
    return until([&] { return focus_in(top); });
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // Whether w is what the screen shows at the middle of w: the topmost
  // viewable window there, in the server's stacking order.
  bool on_top(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a))
      return false;
    int cx = 0, cy = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(d_);
    XTranslateCoordinates(d_, w, root, a.width / 2, a.height / 2, &cx, &cy, &child);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, root, &r, &parent, &children, &n))
      return false;
    Window hit = 0;
    for (unsigned i = n; i-- > 0 && !hit;) {
      XWindowAttributes c{};
      if (XGetWindowAttributes(d_, children[i], &c) && c.map_state == IsViewable &&
          c.c_class == InputOutput && cx >= c.x && cy >= c.y &&
          cx < c.x + c.width + 2 * c.border_width && cy < c.y + c.height + 2 * c.border_width)
        hit = children[i];
    }
    if (children)
      XFree(children);
    return hit && inside(w, hit);
  }
  // Subscribes to the stacking changes that on_top waits for.
  bool comes_on_top(Window w) {
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    return until([&] { return viewable(w) && on_top(w); });
  }
  // Until js, run in the page of label, answers true.
  bool page_says(const std::string& label, const std::string& js) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFocusMs);
    while (std::chrono::steady_clock::now() < deadline) {
      auto a = fake::gtk_control(socket_, {{"op", "eval"}, {"label", label}, {"js", js}});
      if (a && a->value("ok", false) && (*a)["value"] == true)
        return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  void press(const char* key) {
    ASSERT_EQ(fake::run({kKeys, "press", key}, {{"DISPLAY", x_.display()}}).code, 0) << key;
  }
  // The pointer where no window is: keys sent to "no one" would go to the
  // window under it.
  void pointer_off_windows() {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, kScreenW - 2, kScreenH - 2);
    XSync(d_, False);
  }
  // The game takes the focus, as a click into it would: under a window
  // manager a click with the pointer, which the game stamps when it does;
  // on a bare server (no one focuses a window clicked) the game asks.
  void click_game() {
    if (managed()) {
      Window child = 0;
      int x = 0, y = 0;
      XTranslateCoordinates(d_, game_inner_, DefaultRootWindow(d_), 50, 50, &x, &y, &child);
      ASSERT_EQ(fake::run({kKeys, "click", std::to_string(x), std::to_string(y)},
                          {{"DISPLAY", x_.display()}})
                    .code,
                0);
    } else {
      XSetInputFocus(d_, game_inner_, RevertToParent, CurrentTime);
    }
    ASSERT_TRUE(focus_comes_to(game_xid_)) << "the game did not get the focus";
  }
  // The game takes the focus through the window manager, as a pager asks.
  void focus_game() {
    if (!managed()) {
      XSetInputFocus(d_, game_inner_, RevertToParent, CurrentTime);
    } else {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = game_xid_;
      ev.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d_, DefaultRootWindow(d_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    ASSERT_TRUE(focus_comes_to(game_xid_)) << "the game did not get the focus";
  }
  // The game's next line that starts with prefix.
  bool game_says(const std::string& prefix) {
    for (;;) {
      auto line = game_->read_line(fake::kHangMs);
      if (!line)
        return false;
      if (line->rfind(prefix, 0) == 0)
        return true;
    }
  }
  Window xid(const std::string& label) { return window(label).value("xid", 0ul); }

  // One press of the tab key, checked: "1" shows the handbook on top with
  // the keyboard left in the game, "2" gives the handbook the keyboard,
  // "hide" takes it down and leaves the keyboard in the game.
  enum class Press { Show, Activate, Hide };
  void press_tab(Press step, const std::string& where) {
    ASSERT_NO_FATAL_FAILURE(press("F5"));
    if (step == Press::Hide) {
      ASSERT_TRUE(wait_window("dirudoz", [](const json& w) { return w["visible"] == false; }))
          << where << " left the handbook shown, the keyboard " << focus_owner() << ", mode "
          << eval("return (await window.__BRENVO_IPC__.invoke('dirudoz_prefs')).activationMode");
      ASSERT_TRUE(until([&] { return !viewable(handbook_); })) << where << " left it shown";
      ASSERT_TRUE(focus_comes_to(game_xid_))
          << where << " hid the handbook and left the keyboard " << focus_owner();
      return;
    }
    if (step == Press::Show) {
      ASSERT_TRUE(wait_window("dirudoz", [](const json& w) { return w["visible"] == true; }))
          << where;
      if (!handbook_)
        handbook_ = xid("dirudoz");
      ASSERT_TRUE(comes_on_top(handbook_))
          << where << " showed the handbook under another window (viewable " << viewable(handbook_)
          << ")";
      settle();
      ASSERT_TRUE(focus_in(game_xid_))
          << where << " took the keyboard from the game: " << focus_owner();
      return;
    }
    ASSERT_TRUE(focus_comes_to(handbook_)) << where << " left the keyboard " << focus_owner();
    ASSERT_TRUE(page_says("dirudoz", "return document.hasFocus()")) << where;
    ASSERT_TRUE(on_top(handbook_)) << where << " left the handbook under another window";
  }

  // A focus change takes milliseconds; one the server refused never comes.
  static constexpr int kFocusMs = 60000;
  static constexpr int kCycles = 3;
  static constexpr const char* kGame = BRENVO_BIN_DIR "/fake-focus_window";
  Display* d_ = nullptr;
  XErrorHandler previous_handler_ = nullptr;
  std::unique_ptr<fake::Subprocess> game_;
  Window game_xid_ = 0, game_inner_ = 0, handbook_ = 0;
};

TEST_P(GtkFocus, TabKeyCyclesOverTheGameAsTheModeSaysAndASecondStartTakesTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Window main_xid = xid("main");
  ASSERT_NE(main_xid, 0u);
  // The player's last input in the launcher: a key in its window.
  eval("window.__keyed = false;"
       "addEventListener('keydown', () => { window.__keyed = true }, true); return null");
  // Only a viewable window takes the focus (else the server's error ends us):
  // under a window manager, once the manager has mapped it.
  ASSERT_TRUE(until([&] { return viewable(main_xid); })) << "the launcher window is not shown";
  XSetInputFocus(d_, main_xid, RevertToParent, CurrentTime);
  ASSERT_TRUE(focus_comes_to(main_xid));
  ASSERT_NO_FATAL_FAILURE(press("Shift_L"));
  ASSERT_TRUE(page_says("main", "return window.__keyed")) << "the launcher saw no key";

  std::vector<std::string> game{kGame};
  if (GetParam().stamps_user_time)
    game.push_back("--stamp-user-time");
  if (GetParam().fullscreen)
    game.push_back("--fullscreen");
  game_ = std::make_unique<fake::Subprocess>(
      game, std::map<std::string, std::string>{{"DISPLAY", x_.display()}});
  auto line = game_->read_line(fake::kHangMs);
  ASSERT_TRUE(line && line->rfind("window ", 0) == 0) << line.value_or("(none)");
  game_xid_ = std::stoul(line->substr(7));
  ASSERT_TRUE(focus_comes_to(game_xid_)) << "the game did not take the focus";
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(d_, game_xid_, &root, &parent, &children, &n) && n == 1);
    game_inner_ = children[0];
    XFree(children);
  }
  if (GetParam().fullscreen && managed()) {
    XConnection x(x_.display());
    ASSERT_TRUE(until([&] { return x.net_wm_state(game_xid_).count("_NET_WM_STATE_FULLSCREEN"); }))
        << "the game is not fullscreen";
  }
  pointer_off_windows();
  ASSERT_NO_FATAL_FAILURE(wait_for_hotkey("F5"));

  // Three presses a cycle: open over the game, activate, close; the cycles
  // in a row with no input to the game between them.
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const std::string n = std::to_string(cycle);
    ASSERT_NO_FATAL_FAILURE(press_tab(Press::Show, "cycle " + n + ": press 1"));
    ASSERT_NO_FATAL_FAILURE(press_tab(Press::Activate, "cycle " + n + ": press 2"));
    ASSERT_NO_FATAL_FAILURE(press_tab(Press::Hide, "cycle " + n + ": press 3"));
  }
  // The keys are the game's again.
  ASSERT_NO_FATAL_FAILURE(press("w"));
  EXPECT_TRUE(game_says("press w")) << "the game did not get the key typed after the handbook";

  // Two presses: open over the game, close; the game keeps its keys. The
  // player clicks into the game before each. The handbook's page stores the
  // preferences once when it first runs, with the mode it read: the mode is
  // changed after that.
  ASSERT_TRUE(until([&] { return fake::file_exists(root_ + "/config/BRENVO/dirudoz.json"); }))
      << "the handbook's page stored no preferences";
  EXPECT_EQ(eval("const ipc = window.__BRENVO_IPC__;"
                 "const prefs = await ipc.invoke('dirudoz_prefs'); prefs.activationMode = 2;"
                 "await ipc.invoke('dirudoz_set_prefs', {prefs}); return true"),
            true);
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const std::string n = std::to_string(cycle);
    ASSERT_NO_FATAL_FAILURE(click_game());
    ASSERT_NO_FATAL_FAILURE(press_tab(Press::Show, "two-press cycle " + n + ": press 1"));
    ASSERT_NO_FATAL_FAILURE(press_tab(Press::Hide, "two-press cycle " + n + ": press 2"));
  }

  // A second start brings the hidden launcher window forward with the keyboard.
  ASSERT_TRUE(request({{"op", "close"}}).value("ok", false));
  ASSERT_TRUE(wait_window("main", [](const json& w) { return w["visible"] == false; }));
  ASSERT_TRUE(until([&] { return !viewable(main_xid); }));
  ASSERT_NO_FATAL_FAILURE(focus_game());
  EXPECT_EQ(fake::run(argv(), env(false)).code, 0);
  EXPECT_TRUE(focus_comes_to(main_xid)) << "a second start left the keyboard " << focus_owner();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, GtkFocus,
    ::testing::Values(Desk{"", false, false}, Desk{"", false, true}, Desk{"metacity", true, false},
                      Desk{"metacity", false, false}, Desk{"metacity", true, true},
                      Desk{"metacity", false, true}, Desk{"xfwm4", true, false},
                      Desk{"xfwm4", false, false}, Desk{"xfwm4", true, true},
                      Desk{"xfwm4", false, true}, Desk{"openbox", true, false},
                      Desk{"openbox", false, false}, Desk{"openbox", true, true},
                      Desk{"openbox", false, true}),
    [](const ::testing::TestParamInfo<Desk>& p) {
      std::string name = *p.param.window_manager ? p.param.window_manager : "BareX";
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      return name + (p.param.stamps_user_time ? "_WineLikeGame" : "_PlainGame") +
             (p.param.fullscreen ? "_Fullscreen" : "_Windowed");
    });

} // namespace
