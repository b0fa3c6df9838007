// What the launcher core calls of the handbook at start-up and on window
// close, and the process-wide hotkey slots the setup fills.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "platform/hotkeys.h"
#include "shell/shell.h"

namespace brenvo {

struct Prefs;
class CommandRegistry;

struct HotkeyReg {
  uint32_t id = 0;
  uint32_t modifiers = 0;
  uint32_t vk = 0;
  bool operator==(const HotkeyReg&) const = default;
};
using HotkeyList = std::vector<HotkeyReg>;
using HotkeyChannel = Channel<HotkeyList>;

inline constexpr uint32_t MOD_ALT = 0x0001;
inline constexpr uint32_t MOD_CONTROL = 0x0002;
inline constexpr uint32_t MOD_SHIFT = 0x0004;
inline constexpr uint32_t MOD_WIN = 0x0008;
inline constexpr uint32_t MOD_NOREPEAT = 0x4000;

// Appends at most one registration for a key text such as "Ctrl+F5".
void parse_hotkey(HotkeyList& list, uint32_t id, std::string_view text);
// Id 1 always, ids 2-7 for the enabled bindings.
HotkeyList hotkey_list(const Prefs& prefs);
// Sends hotkey_list(prefs) through hotkey_sender; dropped when none is stored.
void apply_hotkeys(const Prefs& prefs);
// Sends a list through hotkey_sender; false when no sender is stored.
bool hotkey_send(HotkeyList list);

// app_handle_cell: set once, the first value stays.
void app_handle_set(shell::App* app);
shell::App* app_handle();

// Creates the hotkey channel, stores its sender in hotkey_sender (dropping an
// earlier one) and returns the receiving end.
HotkeyChannel::Receiver hotkey_channel_install();

// What grabs the keys on the hotkey thread, made there when it starts. The
// default grabs on $DISPLAY; without a display the lists are only kept.
using HotkeyGrabberFactory = std::function<std::unique_ptr<platform::HotkeyGrabber>()>;
void set_hotkey_grabber_factory(HotkeyGrabberFactory factory);
// The last list the hotkey thread took.
HotkeyList hotkeys_in_force();

// The hotkey thread's loop: grabs each list it receives and posts every press
// to the main thread; returns when every sender is gone.
void hotkey_thread(HotkeyChannel::Receiver rx);
// Lets go, for its life, every hotkey on one of these virtual keys (whatever
// its modifiers), so the keys we type ourselves reach the window in front
// and never count as a press. It is taken back when it ends, after the keys
// typed meanwhile were read. held() is false when the hotkey thread did not
// confirm it in time: then nothing may be typed.
class HotkeysLetGo {
public:
  explicit HotkeysLetGo(std::vector<uint32_t> vks);
  ~HotkeysLetGo();
  HotkeysLetGo(const HotkeysLetGo&) = delete;
  HotkeysLetGo& operator=(const HotkeysLetGo&) = delete;
  bool held() const { return held_; }

private:
  std::vector<uint32_t> vks_;
  bool held_ = false;
};

// On the main thread, for each press: the action of the hotkey id.
void run_hotkey_action(shell::App& app, uint32_t id);
// Tells the page of the reference window, as error toasts, of each binding
// another program holds now that it was not told of yet; nothing while that
// page does not run or its window is not shown. Called at each new loss, at
// each show of the window and at each store of that page.
void tell_lost_hotkeys(shell::App& app);
// dirudoz_capture_pause.
void register_hotkey_commands(CommandRegistry& registry);

void memory_mark_clean();
void memory_auto_clean_loop(shell::App& app);

void hide_dirudoz_window(shell::App& app);

// The screenshot hotkey (id 7), run on the main thread once its binding is
// known to be enabled: starts a shot, or cancels the one in progress.
void screenshot_hotkey_action(shell::App& app);
bool has_pending_shot();
void discard_pending_shot();
void finish_shot_picker(shell::App& app, std::optional<std::string> saved_path);

namespace testing {
void reset_hotkey_slots();
}

} // namespace brenvo
