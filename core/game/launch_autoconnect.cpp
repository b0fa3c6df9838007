// The automatic connection: wait for the client window, hide it, wait for the
// interface processes, then click and type into the client's connect form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/game/launch.h"
#include "core/app/runtime.h"
#include "base/text.h"
#include "platform/process_list.h"

namespace brenvo {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// o * s rounded half away from zero in float, saturated to 32 bits.
int scaled(float o, float s) {
  float v = std::round(o * s);
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends
  // here instead of reaching the cast.
  if (!(v > static_cast<float>(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  // The 32-bit maximum has no exact float and becomes 2147483648, so >= is needed: that value
  // itself no longer fits an int, and casting it would be undefined.
  if (v >= static_cast<float>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int>(v);
}

// Brings 64-bit sums back to int by clamping, so extreme window sizes cannot wrap round.
int sat(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max()));
}

void sleep_ms(int ms) { runtime::clock().sleep_for(milliseconds(ms)); }

int64_t whole_seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<seconds>(runtime::clock().now() - t).count();
}

} // namespace

// Offsets are given for a client area 1270 wide and scale with the width alone, never below 0.5.
// The first point hangs from the top right corner, the other three from the centre on one shared
// row. For 1905 x 1080 the scale is 1.5: first is (1905 - 353, 39) = (1552, 39), the row is 540 +
// 30 = 570, and host, port and connect lie at x = 779, 1039 and 1210.
ConnectGeometry connect_geometry(int w, int h) {
  ConnectGeometry g;
  g.scale = std::max(static_cast<float>(w) / 1270.0f, 0.5f);
  const float s = g.scale;
  const int64_t hw = w / 2, hh = h / 2;
  const int64_t y = hh + scaled(20, s);
  g.first = {sat(int64_t{w} - scaled(235, s)), scaled(26, s)};
  g.host = {sat(hw - scaled(115, s)), sat(y)};
  g.port = {sat(hw + scaled(58, s)), sat(y)};
  g.connect = {sat(hw + scaled(172, s)), sat(y)};
  return g;
}

int32_t click_lparam(int x, int y) {
  // Shifting as unsigned keeps a negative or large y well defined, and the mask stops a negative x
  // from spilling into y's half. For (1035, 26) the result is 26 * 65536 + 1035 = 1704971.
  uint32_t v = (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
  return static_cast<int32_t>(v);
}

std::string scale_text(float scale) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(scale));
  return buf;
}

// Counts by name alone, without the folder check used elsewhere. A failed snapshot gives 0, which
// the waiting loop in autoconnect_run treats as "not ready yet".
size_t count_client_ui_processes() {
  auto list = platform::processes().snapshot();
  if (!list)
    return 0;
  return static_cast<size_t>(std::count_if(list->begin(), list->end(), [](const auto& p) {
    return process_name_matches(p.name, "ragemp_ui.exe");
  }));
}

std::optional<ClientWindow> find_largest_client_window_proc(const std::string& rage) {
  auto& win = platform::windows();
  std::optional<ClientWindow> best;
  std::optional<std::vector<int>> owners;
  for (auto w : win.top_level()) {
    if (win.class_name(w) != "CefBrowserWindow" || !win.visible(w))
      continue;
    auto size = win.client_size(w);
    if (!size || size->width <= 600 || size->height <= 400)
      continue;
    // The process list is read only once a window has passed the class and size tests, so polling
    // before the client appears costs no snapshot here.
    if (!owners)
      owners = client_process_ids(rage);
    int pid = win.owner_pid(w);
    if (pid == 0 || std::find(owners->begin(), owners->end(), pid) == owners->end())
      continue; // another program on the same browser engine
    int64_t area = int64_t{size->width} * size->height;
    // The strict comparison keeps the earlier window when two areas are equal.
    if (!best || area > int64_t{best->width} * best->height)
      best = ClientWindow{w, size->width, size->height};
  }
  return best;
}

std::optional<platform::WindowId> find_input_child_proc(platform::WindowId w) {
  auto& win = platform::windows();
  for (auto c : win.descendants(w))
    if (win.class_name(c) == "Chrome_RenderWidgetHostHWND")
      return c;
  return std::nullopt;
}

bool post_message(platform::WindowId w, uint32_t message, uint64_t wparam, int64_t lparam) {
  return platform::windows().post(w, message, wparam, lparam);
}

// Messages are posted, not sent, so nothing waits for the client to handle them; the pauses space
// them out instead. The button-down message carries the left-button flag, while the release
// carries 0 because the button is then up. One click blocks for 160 ms.
void post_click(platform::WindowId w, int x, int y) {
  int64_t pos = click_lparam(x, y);
  post_message(w, platform::kWmMouseMove, 0, pos);
  sleep_ms(90);
  post_message(w, platform::kWmLButtonDown, platform::kMkLButton, pos);
  sleep_ms(70);
  post_message(w, platform::kWmLButtonUp, 0, pos);
}

// The field is never read back, so n must be at least the length of the text already in it, or the
// remainder stays in front of what is typed next. Thirty presses take about 750 ms.
void post_backspaces(platform::WindowId w, int n) {
  for (int i = 0; i < n; ++i) {
    post_message(w, platform::kWmKeyDown, platform::kVkBack, 1);
    post_message(w, platform::kWmChar, platform::kVkBack, 1);
    post_message(w, platform::kWmKeyUp, platform::kVkBack, 1);
    sleep_ms(25);
  }
}

void post_text(platform::WindowId w, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    // len receives the number of bytes this code point used, and the loop advances by it, so a
    // multi-byte character goes out as one message.
    uint32_t cp = utf8_decode_at(text, i, len);
    post_message(w, platform::kWmChar, cp, 1);
    sleep_ms(30);
    i += len;
  }
}

// Blocks for the whole sequence and is therefore run on the blocking pool. Success means that the
// window and its input child were found and the messages posted; whether the client really
// connected shows only when watch_game_start sees the game.
Status autoconnect_run(shell::App& app, const std::string& host, uint16_t port,
                       const std::string& rage) {
  connect_log("--- заход на " + host + ":" + std::to_string(port));
  auto start = runtime::clock().now();
  std::optional<bool> updating_before;
  std::optional<ClientWindow> client;
  for (;;) {
    // Elapsed time is cut to whole seconds, so "> 179" first holds at 180 s.
    if (whole_seconds_since(start) > 179) {
      connect_log("окно клиента не появилось за 180 с");
      return err("Клиент RAGE MP не ответил");
    }
    client = find_largest_client_window_proc(rage);
    if (client)
      break;
    bool updating = any_process_running(CLIENT_UPDATER_NAMES);
    // updating_before starts empty and so differs from both true and false: the first pass sends a
    // stage, later ones only when the updater starts or stops.
    if (updating_before != updating) {
      if (updating)
        emit_launch_stage(app, "Обновляем RAGE Multiplayer", 24, true);
      else
        emit_launch_stage(app, "Запускаем RAGE Multiplayer", 16, true);
      updating_before = updating;
    }
    sleep_ms(400);
  }
  const platform::WindowId w = client->id;
  connect_log("окно " + window_handle_text(w) + ", размер " + std::to_string(client->width) + "x" +
              std::to_string(client->height));
  emit_launch_stage(app, "Инициализируем подключение", 34, true);
  set_window_alpha(w);

  auto ui_start = runtime::clock().now();
  // Leaves as soon as three interface processes exist or 90 s have passed. Running out of time is
  // no error: the sequence goes on, and a missing input window is caught further down.
  while (whole_seconds_since(ui_start) <= 89 && count_client_ui_processes() <= 2)
    sleep_ms(500);
  connect_log("процессов интерфейса: " + std::to_string(count_client_ui_processes()));
  // Waited in full even when the processes appeared at once.
  sleep_ms(10000);
  emit_launch_stage(app, "Подключаемся к серверу", 46, false);

  auto input = find_input_child_proc(w);
  connect_log("окно ввода: " + (input ? "найдено " + window_handle_text(*input) : "нет"));
  if (!input)
    return err("В окне клиента нет окна ввода");

  // Uses the client size read when the window was found; it is not measured again after the waits.
  ConnectGeometry g = connect_geometry(client->width, client->height);
  connect_log("масштаб интерфейса: " + scale_text(g.scale));
  post_click(*input, g.first.x, g.first.y);
  sleep_ms(1500);
  // Hides the window again in case the client has reset its styles; when all three are still set,
  // this does nothing.
  set_window_alpha(w);
  post_click(*input, g.host.x, g.host.y);
  sleep_ms(400);
  post_backspaces(*input, 30);
  post_text(*input, host);
  sleep_ms(500);
  post_click(*input, g.port.x, g.port.y);
  sleep_ms(400);
  // Clears the old port; a 16-bit port needs five digits at most.
  post_backspaces(*input, 8);
  post_text(*input, std::to_string(port));
  sleep_ms(500);
  post_click(*input, g.connect.x, g.connect.y);
  connect_log("нажато Подключиться в " + std::to_string(g.connect.x) + "," +
              std::to_string(g.connect.y));
  sleep_ms(600);
  set_window_alpha(w);
  return {};
}

} // namespace brenvo
