// The badge and presentation texts sent to the game chat: typed into the game
// when it is in front, else left on the clipboard with a toast.
#pragma once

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
};
// kind "badge" or "presentation"; none when that binding is off or the kind unknown.
std::optional<ChatText> chat_text(const Prefs& prefs, std::string_view kind);

// The executable names that count as the game, in any letter case.
bool is_game_executable(std::string_view name);

// Runs on the main thread, which sleeps for the key pauses.
void send_text_to_game(shell::App& app, std::string_view kind);

Status clipboard_set_text(ChatDevices& devices, const std::string& text);

} // namespace brenvo
