#include "core/handbook/chat.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/text.h"
#include "core/app/runtime.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"
#include "platform/process_list.h"

namespace brenvo {

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkControl = 0x11;

std::vector<platform::KeyInput> tap(uint32_t vk) { return {{vk, false}, {vk, true}}; }

std::vector<platform::KeyInput> with_control(uint32_t vk) {
  return {{kVkControl, false}, {vk, false}, {vk, true}, {kVkControl, true}};
}

bool game_in_front(ChatDevices& d) {
  if (!d.desktop)
    return false;
  auto w = d.desktop->foreground();
  if (!w)
    return false;
  int pid = d.desktop->pid_of(*w);
  if (pid == 0 || !d.process_name)
    return false;
  return is_game_executable(d.process_name(pid));
}

void type_into_chat(ChatDevices& d, bool auto_send) {
  struct Step {
    milliseconds pause;
    std::vector<platform::KeyInput> keys;
  };
  std::vector<Step> steps = {{milliseconds(30), tap('T')},
                             {milliseconds(120), with_control('A')},
                             {milliseconds(50), with_control('V')}};
  if (auto_send)
    steps.push_back({milliseconds(50), tap(kVkReturn)});
  for (const Step& s : steps) {
    runtime::clock().sleep_for(s.pause);
    // Not checked: the game may swallow keys, and nothing would tell us.
    if (d.keys)
      (void)d.keys->send(s.keys);
  }
}

} // namespace

ChatDevices& chat_devices(shell::App& app) {
  if (auto d = app.state<ChatDevices>())
    return *d;
  const char* env = std::getenv("DISPLAY");
  std::string display = env ? env : "";
  auto d = std::make_shared<ChatDevices>();
  d->desktop = platform::make_x11_desktop(display);
  d->keys = platform::make_x11_key_sender(display);
  d->clipboard = platform::make_xclip_clipboard(display);
  d->process_name = [](int pid) { return platform::process_name(pid); };
  app.manage(d);
  return *app.state<ChatDevices>();
}

std::optional<ChatText> chat_text(const Prefs& prefs, std::string_view kind) {
  if (kind == "badge") {
    if (!prefs.keys.badge.enabled)
      return std::nullopt;
    std::string text = "/do " + prefs.badge;
    if (!prefs.badge.ends_with('.'))
      text += '.';
    return ChatText{text, prefs.badgeAutoSend};
  }
  if (kind == "presentation") {
    if (!prefs.keys.presentation.enabled)
      return std::nullopt;
    return ChatText{prefs.presentation, prefs.presentationAutoSend};
  }
  return std::nullopt;
}

bool is_game_executable(std::string_view name) {
  std::string lower = ascii_lower(name);
  return lower == "gta5.exe" || lower == "gta5_enhanced.exe";
}

Status clipboard_set_text(ChatDevices& devices, const std::string& text) {
  if (!devices.clipboard)
    return err("no clipboard");
  return devices.clipboard->set_text(text);
}

void send_text_to_game(shell::App& app, std::string_view kind) {
  auto chat = chat_text(prefs_load(), kind);
  if (!chat)
    return;
  ChatDevices& d = chat_devices(app);
  if (game_in_front(d) && clipboard_set_text(d, chat->text)) {
    type_into_chat(d, chat->auto_send);
    return;
  }
  // Outside the game, or the clipboard refused us inside it: copy and say so.
  if (clipboard_set_text(d, chat->text))
    emit_toast(app, kind == "badge" ? "Жетон скопирован" : "Представление скопировано");
}

} // namespace brenvo
