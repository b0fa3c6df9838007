// Synthetic keyboard input, shaped after SendInput's keyboard records: virtual-key
// codes, down or up. On Linux XTest on a connection of the sender's own; the
// keys go where the keyboard focus is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct KeyInput {
  uint32_t vk = 0;
  bool up = false;
};

// One thread at a time.
class KeySender {
public:
  virtual ~KeySender() = default;
  // The number of records sent, as SendInput answers: all of them, or 0 when a
  // key has no keycode on this keyboard (then none is sent, so no key is left down).
  virtual size_t send(const std::vector<KeyInput>& keys) = 0;
  // Of these keys, those down now, as the window in front has them.
  virtual std::vector<uint32_t> down(const std::vector<uint32_t>&) { return {}; }
  // Of these keys, those a keyboard holds down: a key a program typed (ours
  // too), or a held key a program let go, is not among them.
  virtual std::vector<uint32_t> held_on_keyboard(const std::vector<uint32_t>&) { return {}; }
};

// Null when the display cannot be reached or lacks the XTest extension.
std::unique_ptr<KeySender> make_x11_key_sender(const std::string& display_name);

} // namespace platform
