// The badge and presentation texts sent to the game chat: typed into the game
// when it is in front, else left on the clipboard with a toast.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "shell/shell.h"

namespace brenvo {

struct Prefs;

// What the chat sending talks to. Kept as the application's managed state;
// made from $DISPLAY on first use unless a test put its own there.
struct ChatDevices {
  std::shared_ptr<platform::Desktop> desktop;
  std::shared_ptr<platform::KeySender> keys; // none without XTest
  std::shared_ptr<platform::Clipboard> clipboard;
  std::function<std::string(int pid)> process_name;
};
ChatDevices& chat_devices(shell::App& app);

struct ChatText {
  std::string text;
  bool auto_send = false;
  uint32_t modifiers = 0; // the binding's MOD_* flags, let go before typing
  uint32_t vk = 0;        // the binding's key, let go before typing too
};
// kind "badge" or "presentation"; none when that binding is off or the kind unknown.
std::optional<ChatText> chat_text(const Prefs& prefs, std::string_view kind);

// The executable names that count as the game, in any letter case.
bool is_game_executable(std::string_view name);

// A press, on the main thread: the send runs on the blocking pool, one at a
// time. Presses during a send leave one more send (the last kind pressed),
// so a burst ends soon after it does.
void send_text_to_game(shell::App& app, std::string_view kind);
// One send as a press makes it, with its key pauses, on the calling thread.
void send_text_now(shell::App& app, std::string_view kind);
// On the main thread, for a window key: while a send types, keeps `fn` to be
// posted to the main thread once the typing is done, and answers true (a
// window of ours shown meanwhile would take the typed keys); else false (fn
// not kept: it acts now), and a send that has not typed yet then types
// nothing, leaving its text on the clipboard with the toast.
bool chat_after_sends(shell::App& app, std::function<void()> fn);
// Waits until no send runs or is due; false when that takes longer than `bound`.
bool chat_sends_idle(shell::App& app, std::chrono::milliseconds bound);

Status clipboard_set_text(ChatDevices& devices, const std::string& text);

} // namespace brenvo
