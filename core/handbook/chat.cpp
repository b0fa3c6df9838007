#include "core/handbook/chat.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/app/runtime.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"
#include "platform/process_list.h"

namespace brenvo {

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkControl = 0x11;

std::vector<platform::KeyInput> tap(uint32_t vk) { return {{vk, false}, {vk, true}}; }

// Both keys of each modifier of the binding: the player may still hold one,
// and the game must not see Ctrl+T. A key that is up ignores the release.
std::vector<uint32_t> modifier_keys(uint32_t mods) {
  std::vector<uint32_t> out;
  if (mods & MOD_CONTROL)
    out.insert(out.end(), {0xA2, 0xA3});
  if (mods & MOD_ALT)
    out.insert(out.end(), {0xA4, 0xA5});
  if (mods & MOD_SHIFT)
    out.insert(out.end(), {0xA0, 0xA1});
  if (mods & MOD_WIN)
    out.insert(out.end(), {0x5B, 0x5C});
  return out;
}

// Every modifier key, both sides.
const std::vector<uint32_t> kModifierKeys = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C};

// A modifier the player holds (Shift, to sprint) would join every key typed:
// Shift+T, Ctrl+Shift+A (not the chat's select-all), Ctrl+Shift+V,
// Shift+Enter (a chat's new line, not its send). Those held go up for the
// send and down again after it while a keyboard still holds them; one the
// player let go meanwhile stays up.
class ModifiersLifted {
public:
  explicit ModifiersLifted(platform::KeySender& keys)
      : keys_(keys), held_(keys.down(kModifierKeys)) {}
  ~ModifiersLifted() {
    if (held_.empty())
      return;
    const std::vector<uint32_t> now = keys_.down(held_);
    for (uint32_t vk : keys_.held_on_keyboard(held_))
      if (std::find(now.begin(), now.end(), vk) == now.end())
        (void)keys_.send({{vk, false}});
  }
  ModifiersLifted(const ModifiersLifted&) = delete;
  ModifiersLifted& operator=(const ModifiersLifted&) = delete;
  const std::vector<uint32_t>& held() const { return held_; }

private:
  platform::KeySender& keys_;
  std::vector<uint32_t> held_;
};

std::vector<platform::KeyInput> with_control(uint32_t vk) {
  return {{kVkControl, false}, {vk, false}, {vk, true}, {kVkControl, true}};
}

// The game's window, when it is the one in front.
std::optional<platform::WindowId> game_in_front(ChatDevices& d) {
  if (!d.desktop)
    return std::nullopt;
  auto w = d.desktop->foreground();
  if (!w)
    return std::nullopt;
  int pid = d.desktop->pid_of(*w);
  if (pid == 0 || !d.process_name || !is_game_executable(d.process_name(pid)))
    return std::nullopt;
  return w;
}

// Asked again right before each key goes down: the player may switch to
// another program at any moment of a send, and a key typed there could send
// a draft or run a line.
bool still_in_front(ChatDevices& d, platform::WindowId game) {
  return d.desktop && d.desktop->foreground() == game;
}

// One key at a time, each press only while the game is still in front; what
// this chord pressed goes up again even when it stops, since nothing may be
// left down. A key missing from the keyboard skips the rest of its chord, as
// a SendInput of it would. False once another window is in front.
bool press_chord(ChatDevices& d, const std::vector<platform::KeyInput>& keys,
                 platform::WindowId game) {
  std::vector<uint32_t> down;
  auto let_go = [&] {
    for (auto vk = down.rbegin(); vk != down.rend(); ++vk)
      (void)d.keys->send({{*vk, true}});
  };
  for (const platform::KeyInput& k : keys) {
    if (k.up) {
      (void)d.keys->send({k});
      std::erase(down, k.vk);
      continue;
    }
    if (!still_in_front(d, game)) {
      let_go();
      return false;
    }
    if (d.keys->send({k}) == 0) {
      let_go();
      return true;
    }
    down.push_back(k.vk);
  }
  return true;
}

// False when it stopped because another window came to the front.
bool type_into_chat(ChatDevices& d, const ChatText& chat, platform::WindowId game) {
  if (!d.keys)
    return true;
  struct Step {
    milliseconds pause;
    std::vector<platform::KeyInput> keys;
  };
  std::vector<Step> steps = {{milliseconds(30), tap('T')},
                             {milliseconds(120), with_control('A')},
                             {milliseconds(50), with_control('V')}};
  if (chat.auto_send)
    steps.push_back({milliseconds(50), tap(kVkReturn)});
  // The press acts while its keys are still down: they go up first, the key
  // itself too, and so does every key typed here (a key typed while down would
  // not go down again: T held would eat the chat key, A held the select), as
  // the player lets go of them anyway; a key already up ignores the release.
  std::vector<uint32_t> up_first = modifier_keys(chat.modifiers);
  if (chat.vk)
    up_first.insert(up_first.begin(), chat.vk);
  for (const Step& s : steps)
    for (const platform::KeyInput& k : s.keys)
      if (std::find(up_first.begin(), up_first.end(), k.vk) == up_first.end())
        up_first.push_back(k.vk);
  // Every key sent here, so none of them comes back to us as a hotkey press
  // (a binding on T, Ctrl+V or Enter would else press itself for ever). Each
  // send returns once the server has taken its keys, all let go again by then.
  // The binding's own key stays ours unless typed: a release presses nothing.
  std::vector<uint32_t> typed = modifier_keys(chat.modifiers);
  for (const Step& s : steps)
    for (const platform::KeyInput& k : s.keys)
      typed.push_back(k.vk);
  std::sort(typed.begin(), typed.end());
  typed.erase(std::unique(typed.begin(), typed.end()), typed.end());
  HotkeysLetGo off(std::move(typed));
  if (!off.held())
    return true;
  if (!still_in_front(d, game))
    return false;
  ModifiersLifted lifted(*d.keys);
  for (uint32_t vk : lifted.held())
    if (std::find(up_first.begin(), up_first.end(), vk) == up_first.end())
      up_first.push_back(vk);
  // One by one: a keyboard without one of them still gets the others.
  for (uint32_t vk : up_first)
    (void)d.keys->send({{vk, true}});
  for (const Step& s : steps) {
    runtime::clock().sleep_for(s.pause);
    // Whether the game took them is not checked: it may swallow keys, and
    // nothing would tell us.
    if (!press_chord(d, s.keys, game))
      return false;
  }
  return true;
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
  auto with_binding = [](ChatText chat, const HotkeyBind& b) {
    HotkeyList one;
    parse_hotkey(one, 1, b.key);
    if (!one.empty()) {
      chat.modifiers = one[0].modifiers & ~MOD_NOREPEAT;
      chat.vk = one[0].vk;
    }
    return chat;
  };
  if (kind == "badge") {
    if (!prefs.keys.badge.enabled)
      return std::nullopt;
    std::string text = "/do " + prefs.badge;
    if (!prefs.badge.ends_with('.'))
      text += '.';
    return with_binding(ChatText{text, prefs.badgeAutoSend}, prefs.keys.badge);
  }
  if (kind == "presentation") {
    if (!prefs.keys.presentation.enabled)
      return std::nullopt;
    return with_binding(ChatText{prefs.presentation, prefs.presentationAutoSend},
                        prefs.keys.presentation);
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

namespace {

// The send under way and the press that came during it.
struct ChatQueue {
  std::mutex mu;
  std::condition_variable idle;
  bool busy = false;
  std::optional<std::string> next;
  // While keys are typed, a window of ours shown would take them: window
  // actions of presses then wait in `after`. Before that (the clipboard may
  // take long) they act at once, and are counted, so that the send types
  // nothing into the window they may have brought to the front.
  bool typing = false;
  uint64_t window_acts = 0;
  std::vector<std::function<void()>> after;
};

std::shared_ptr<ChatQueue> chat_queue(shell::App& app) {
  if (auto q = app.state<ChatQueue>())
    return q;
  app.manage(std::make_shared<ChatQueue>());
  return app.state<ChatQueue>();
}

} // namespace

void send_text_to_game(shell::App& app, std::string_view kind) {
  // Made here, on the main thread, so the send never races to make them.
  (void)chat_devices(app);
  std::shared_ptr<ChatQueue> q = chat_queue(app);
  {
    std::lock_guard<std::mutex> lock(q->mu);
    if (q->busy) {
      q->next = std::string(kind);
      return;
    }
    q->busy = true;
  }
  runtime::spawn_blocking([&app, q, first = std::string(kind)] {
    std::string kind = first;
    for (;;) {
      send_text_now(app, kind);
      std::unique_lock<std::mutex> lock(q->mu);
      if (!q->next) {
        q->busy = false;
        std::vector<std::function<void()>> after = std::move(q->after);
        q->after.clear();
        q->idle.notify_all();
        lock.unlock();
        for (auto& fn : after)
          app.post(std::move(fn));
        return;
      }
      kind = std::move(*q->next);
      q->next.reset();
    }
  });
}

bool chat_after_sends(shell::App& app, std::function<void()> fn) {
  std::shared_ptr<ChatQueue> q = chat_queue(app);
  std::lock_guard<std::mutex> lock(q->mu);
  if (!q->typing) {
    ++q->window_acts;
    return false;
  }
  q->after.push_back(std::move(fn));
  return true;
}

bool chat_sends_idle(shell::App& app, std::chrono::milliseconds bound) {
  std::shared_ptr<ChatQueue> q = chat_queue(app);
  std::unique_lock<std::mutex> lock(q->mu);
  return q->idle.wait_for(lock, bound, [&] { return !q->busy; });
}

void send_text_now(shell::App& app, std::string_view kind) {
  auto chat = chat_text(prefs_load(), kind);
  if (!chat)
    return;
  const char* toast = kind == "badge" ? "Жетон скопирован" : "Представление скопировано";
  ChatDevices& d = chat_devices(app);
  std::shared_ptr<ChatQueue> q = chat_queue(app);
  uint64_t acts;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    acts = q->window_acts;
  }
  std::optional<platform::WindowId> game = game_in_front(d);
  if (game && clipboard_set_text(d, chat->text)) {
    bool typing;
    {
      std::lock_guard<std::mutex> lock(q->mu);
      // A window key acted meanwhile: our window may be in front by now, and
      // the text stays on the clipboard, as outside the game.
      typing = q->typing = q->window_acts == acts;
    }
    if (!typing) {
      emit_toast(app, toast);
      return;
    }
    // Another window in front by now, or from some key on: nothing more is
    // typed, and the text stays on the clipboard, as outside the game.
    bool typed = type_into_chat(d, *chat, *game);
    std::vector<std::function<void()>> after;
    {
      std::lock_guard<std::mutex> lock(q->mu);
      q->typing = false;
      after = std::exchange(q->after, {});
    }
    for (auto& fn : after)
      app.post(std::move(fn));
    if (!typed)
      emit_toast(app, toast);
    return;
  }
  // Outside the game, or the clipboard refused us inside it: copy and say so.
  if (clipboard_set_text(d, chat->text))
    emit_toast(app, toast);
}

} // namespace brenvo
