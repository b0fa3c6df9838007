#include <atomic>
#include <map>
#include <mutex>

#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "base/text.h"

namespace brenvo {

namespace {

std::atomic<shell::App*> g_app{nullptr};

std::mutex g_sender_mu;
std::optional<HotkeyChannel::Sender>& sender_slot() {
  static auto* slot = new std::optional<HotkeyChannel::Sender>;
  return *slot;
}

class KeepingRegistrar : public HotkeyRegistrar {
public:
  void replace(const HotkeyList& list) override {
    std::lock_guard<std::mutex> lock(mu_);
    list_ = list;
  }
  HotkeyList current() {
    std::lock_guard<std::mutex> lock(mu_);
    return list_;
  }

private:
  std::mutex mu_;
  HotkeyList list_;
};

std::mutex g_registrar_mu;
std::shared_ptr<KeepingRegistrar>& keeper() {
  static auto* k = new std::shared_ptr<KeepingRegistrar>(std::make_shared<KeepingRegistrar>());
  return *k;
}
std::shared_ptr<HotkeyRegistrar>& registrar_slot() {
  static auto* r = new std::shared_ptr<HotkeyRegistrar>(keeper());
  return *r;
}

std::shared_ptr<HotkeyRegistrar> registrar() {
  std::lock_guard<std::mutex> lock(g_registrar_mu);
  return registrar_slot();
}

void register_hotkeys(const HotkeyList& list) {
  keeper()->replace(list);
  auto r = registrar();
  if (r.get() != keeper().get())
    r->replace(list);
}

} // namespace

void parse_hotkey(HotkeyList& list, uint32_t id, std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t.empty())
    return;
  uint32_t mods = MOD_NOREPEAT;
  std::string key;
  size_t start = 0;
  while (start <= t.size()) {
    size_t plus = t.find('+', start);
    if (plus == std::string_view::npos)
      plus = t.size();
    std::string piece = ascii_lower(trim_ws(t.substr(start, plus - start)));
    start = plus + 1;
    if (piece.empty())
      continue;
    if (piece == "alt")
      mods |= MOD_ALT;
    else if (piece == "ctrl" || piece == "control")
      mods |= MOD_CONTROL;
    else if (piece == "shift")
      mods |= MOD_SHIFT;
    else if (piece == "win" || piece == "meta" || piece == "super")
      mods |= MOD_WIN;
    else
      key = piece;
  }
  std::string k(trim_ws(key));
  if (k.empty())
    return;
  uint32_t code = 0;
  if (k.size() == 1) {
    char c = ascii_upper(k)[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      code = static_cast<uint32_t>(c);
    if (!code)
      return;
  } else {
    std::string up = ascii_upper(k);
    if (up[0] == 'F' && up.size() > 1 &&
        up.find_first_not_of("0123456789", 1) == std::string::npos) {
      // Leading zeros are allowed; more digits than fit are simply out of range.
      size_t first = up.find_first_not_of('0', 1);
      std::string digits = first == std::string::npos ? "0" : up.substr(first);
      unsigned n = digits.size() > 2 ? 99 : static_cast<unsigned>(std::stoul(digits));
      if (n >= 1 && n <= 24)
        code = 111 + n;
    }
    if (!code) {
      static const std::map<std::string, uint32_t> names = {
          {"TAB", 0x09},      {"ESC", 0x1B},    {"ESCAPE", 0x1B},     {"END", 0x23},
          {"HOME", 0x24},     {"PGUP", 0x21},   {"PAGEUP", 0x21},     {"PGDN", 0x22},
          {"PAGEDOWN", 0x22}, {"LEFT", 0x25},   {"UP", 0x26},         {"RIGHT", 0x27},
          {"DOWN", 0x28},     {"SPACE", 0x20},  {"ENTER", 0x0D},      {"RETURN", 0x0D},
          {"INSERT", 0x2D},   {"DELETE", 0x2E}, {"PRINTSCREEN", 0x2C}};
      auto it = names.find(up);
      if (it == names.end())
        return;
      code = it->second;
    }
  }
  list.push_back(HotkeyReg{id, mods, code});
}

HotkeyList hotkey_list(const Prefs& prefs) {
  HotkeyList list;
  const Hotkeys& k = prefs.keys;
  parse_hotkey(list, 1, k.settings.key);
  const HotkeyBind* rest[] = {&k.info, &k.koap, &k.uk, &k.badge, &k.presentation, &k.screenshot};
  for (uint32_t i = 0; i < 6; ++i)
    if (rest[i]->enabled)
      parse_hotkey(list, i + 2, rest[i]->key);
  return list;
}

bool hotkey_send(HotkeyList list) {
  std::lock_guard<std::mutex> lock(g_sender_mu);
  auto& slot = sender_slot();
  if (!slot)
    return false;
  slot->send(std::move(list));
  return true;
}

void apply_hotkeys(const Prefs& prefs) { hotkey_send(hotkey_list(prefs)); }

void app_handle_set(shell::App* app) {
  shell::App* expected = nullptr;
  g_app.compare_exchange_strong(expected, app);
}

shell::App* app_handle() { return g_app.load(); }

HotkeyChannel::Receiver hotkey_channel_install() {
  auto [tx, rx] = HotkeyChannel::make();
  std::lock_guard<std::mutex> lock(g_sender_mu);
  sender_slot() = std::move(tx);
  return std::move(rx);
}

void set_hotkey_registrar(std::shared_ptr<HotkeyRegistrar> r) {
  std::lock_guard<std::mutex> lock(g_registrar_mu);
  registrar_slot() = r ? std::move(r) : std::shared_ptr<HotkeyRegistrar>(keeper());
}

HotkeyList hotkeys_in_force() { return keeper()->current(); }

void hotkey_thread(HotkeyChannel::Receiver rx) {
  for (;;) {
    while (auto list = rx.try_recv())
      register_hotkeys(*list);
    // Presses would be pumped here once keys are really grabbed.
    HotkeyList next;
    switch (rx.recv_for(std::chrono::milliseconds(40), next)) {
    case HotkeyChannel::Status::Value:
      register_hotkeys(next);
      break;
    case HotkeyChannel::Status::Timeout:
      break;
    case HotkeyChannel::Status::Closed:
      return;
    }
  }
}

namespace testing {
void reset_hotkey_slots() {
  g_app.store(nullptr);
  std::lock_guard<std::mutex> lock(g_sender_mu);
  sender_slot().reset();
}
} // namespace testing

} // namespace brenvo
