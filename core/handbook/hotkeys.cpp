#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/text.h"
#include "brenvo/hotkey_keys.h"
#include "core/app/dispatch.h"
#include "core/handbook/chat.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"

namespace brenvo {

namespace {

std::atomic<shell::App*> g_app{nullptr};

std::mutex g_sender_mu;
std::optional<HotkeyChannel::Sender>& sender_slot() {
  static auto* slot = new std::optional<HotkeyChannel::Sender>;
  return *slot;
}

// The list in force, as the hotkey thread last took it.
std::mutex g_in_force_mu;
HotkeyList& in_force() {
  static auto* l = new HotkeyList;
  return *l;
}

std::mutex g_grabber_mu;
HotkeyGrabberFactory& grabber_factory() {
  static auto* f = new HotkeyGrabberFactory;
  return *f;
}
// The running hotkey thread's grabber, whose wait a new list wakes.
std::weak_ptr<platform::HotkeyGrabber>& running_grabber() {
  static auto* w = new std::weak_ptr<platform::HotkeyGrabber>;
  return *w;
}

// The keys let go for typing, guarded by g_grabber_mu: each change is asked
// for, and done once the hotkey thread's grabber has made it.
struct LetGoState {
  std::multiset<uint32_t> keys;
  uint64_t asked = 0;
  uint64_t done = 0;
  std::condition_variable changed;
};
LetGoState& let_go_state() {
  static auto* s = new LetGoState;
  return *s;
}
// The hotkey thread takes a change within one wait; this only ends a hang.
constexpr std::chrono::seconds kLetGoBound{2};

// Asks for a change made under g_grabber_mu and waits until the hotkey thread
// made it; true at once when no grabber runs (nothing is grabbed then).
bool let_go_change(const std::function<void(std::multiset<uint32_t>&)>& change) {
  LetGoState& s = let_go_state();
  std::unique_lock<std::mutex> lock(g_grabber_mu);
  change(s.keys);
  const uint64_t mine = ++s.asked;
  std::shared_ptr<platform::HotkeyGrabber> running = running_grabber().lock();
  if (!running)
    return true;
  running->wake();
  running.reset();
  return s.changed.wait_for(lock, kLetGoBound, [&] {
    return s.done >= mine || running_grabber().expired();
  });
}

// On the hotkey thread: makes the change last asked for, if any.
void let_go_apply(platform::HotkeyGrabber& grabber) {
  LetGoState& s = let_go_state();
  std::vector<uint32_t> keys;
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(g_grabber_mu);
    if (s.done == s.asked)
      return;
    keys.assign(s.keys.begin(), s.keys.end());
    target = s.asked;
  }
  grabber.let_go(keys);
  std::lock_guard<std::mutex> lock(g_grabber_mu);
  s.done = target;
  s.changed.notify_all();
}

std::unique_ptr<platform::HotkeyGrabber> make_grabber() {
  HotkeyGrabberFactory f;
  {
    std::lock_guard<std::mutex> lock(g_grabber_mu);
    f = grabber_factory();
  }
  if (f)
    return f();
  const char* display = std::getenv("DISPLAY");
  return display && *display ? platform::make_x11_hotkey_grabber(display) : nullptr;
}

// The bindings another program holds now, by id, each with whether the
// player was told of it. Only the page of the reference window can tell,
// and only while it is shown; a loss waits for that, and is told once.
std::mutex g_lost_mu;
std::map<int, bool>& lost_slot() {
  static auto* m = new std::map<int, bool>;
  return *m;
}

std::optional<HotkeyReg> reg_of(const HotkeyList& list, int id) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const HotkeyReg& r) { return static_cast<int>(r.id) == id; });
  return it == list.end() ? std::nullopt : std::optional<HotkeyReg>(*it);
}

// A binding that changed is another binding: its loss, should it be lost
// too, is a new one.
void forget_changed_losses(const HotkeyList& before, const HotkeyList& now) {
  std::lock_guard<std::mutex> lock(g_lost_mu);
  std::erase_if(lost_slot(), [&](const auto& lost) {
    return reg_of(before, lost.first) != reg_of(now, lost.first);
  });
}

void register_hotkeys(platform::HotkeyGrabber* grabber, const HotkeyList& list) {
  HotkeyList before;
  {
    std::lock_guard<std::mutex> lock(g_in_force_mu);
    before = std::exchange(in_force(), list);
  }
  forget_changed_losses(before, list);
  if (!grabber)
    return;
  // The grabber changes only what differs from the list in force: a key kept
  // stays grabbed throughout, so no press of it is lost to a store.
  std::vector<platform::HotkeyReg> regs;
  for (const HotkeyReg& r : list)
    regs.push_back({static_cast<int>(r.id), r.modifiers, r.vk});
  (void)grabber->replace(regs);
}

void post_press(int id) {
  shell::App* app = app_handle();
  if (!app || id <= 0)
    return;
  app->post([app, id] { run_hotkey_action(*app, static_cast<uint32_t>(id)); });
}

// The rows of the settings tab, by hotkey id.
const char* const kHotkeyLabels[] = {"Настройки", "Полезная информация", "КоАП РФ", "УК РФ",
                                     "Жетон", "Представление", "Скриншот"};

std::string lost_text(int id) {
  return std::string("Клавиша «") + kHotkeyLabels[id - 1] +
         "» занята другой программой и не работает: назначьте другую";
}

// On the hotkey thread, with the ids the grabber has lost now: one taken
// back leaves the set, and a new loss is told as soon as a page can hear it
// (the application handle may come later; the set waits for it).
void note_lost(const std::vector<int>& now) {
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(g_lost_mu);
    std::map<int, bool>& lost = lost_slot();
    std::erase_if(lost, [&](const auto& l) {
      return std::find(now.begin(), now.end(), l.first) == now.end();
    });
    for (int id : now)
      if (id >= 1 && id <= 7 && lost.emplace(id, false).second)
        fresh = true;
  }
  shell::App* app = app_handle();
  if (fresh && app)
    app->post([app] { tell_lost_hotkeys(*app); });
}

Result<std::string> dirudoz_capture_pause(CommandContext&) {
  hotkey_send({});
  return std::string("null");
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
    auto mod = std::find_if(std::begin(build::kHotkeyModifiers), std::end(build::kHotkeyModifiers),
                            [&](const auto& m) { return m.first == piece; });
    if (mod != std::end(build::kHotkeyModifiers))
      mods |= mod->second;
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
      if (n >= 1 && n <= build::kHotkeyFunctionKeys)
        code = 111 + n;
    }
    if (!code) {
      auto it = std::find_if(std::begin(build::kHotkeyNames), std::end(build::kHotkeyNames),
                             [&](const auto& n) { return n.first == up; });
      if (it == std::end(build::kHotkeyNames))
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
  {
    std::lock_guard<std::mutex> lock(g_sender_mu);
    auto& slot = sender_slot();
    if (!slot)
      return false;
    slot->send(std::move(list));
  }
  std::shared_ptr<platform::HotkeyGrabber> running;
  {
    std::lock_guard<std::mutex> lock(g_grabber_mu);
    running = running_grabber().lock();
  }
  if (running)
    running->wake();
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

void set_hotkey_grabber_factory(HotkeyGrabberFactory factory) {
  std::lock_guard<std::mutex> lock(g_grabber_mu);
  grabber_factory() = std::move(factory);
}

HotkeyList hotkeys_in_force() {
  std::lock_guard<std::mutex> lock(g_in_force_mu);
  return in_force();
}

void hotkey_thread(HotkeyChannel::Receiver rx) {
  std::shared_ptr<platform::HotkeyGrabber> grabber = make_grabber();
  {
    std::lock_guard<std::mutex> lock(g_grabber_mu);
    running_grabber() = grabber;
  }
  for (;;) {
    if (grabber)
      let_go_apply(*grabber);
    while (auto list = rx.try_recv())
      register_hotkeys(grabber.get(), *list);
    HotkeyList next;
    HotkeyChannel::Status got;
    if (grabber) {
      // The wait is on the display, which a new list also wakes.
      for (int id : grabber->poll(40))
        post_press(id);
      note_lost(grabber->lost());
      got = rx.recv_for(std::chrono::milliseconds(0), next);
    } else {
      got = rx.recv_for(std::chrono::milliseconds(40), next);
    }
    if (got == HotkeyChannel::Status::Value)
      register_hotkeys(grabber.get(), next);
    else if (got == HotkeyChannel::Status::Closed)
      break;
  }
  std::lock_guard<std::mutex> lock(g_grabber_mu);
  running_grabber().reset();
  let_go_state().changed.notify_all();
}

HotkeysLetGo::HotkeysLetGo(std::vector<uint32_t> vks) : vks_(std::move(vks)) {
  held_ = let_go_change([&](std::multiset<uint32_t>& keys) { keys.insert(vks_.begin(), vks_.end()); });
}

HotkeysLetGo::~HotkeysLetGo() {
  (void)let_go_change([&](std::multiset<uint32_t>& keys) {
    for (uint32_t vk : vks_)
      if (auto it = keys.find(vk); it != keys.end())
        keys.erase(it);
  });
}

void tell_lost_hotkeys(shell::App& app) {
  if (!dirudoz_page_shown(app))
    return;
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(g_lost_mu);
    for (auto& [id, told] : lost_slot())
      if (!std::exchange(told, true))
        texts.push_back(lost_text(id));
  }
  for (const std::string& text : texts)
    emit_error_toast(app, text);
}

void run_hotkey_action(shell::App& app, uint32_t id) {
  static const char* const kTabs[] = {"settings", "info", "koap", "uk"};
  // A window of ours shown during a send would take the keys it types: the
  // window keys act once the typing is done.
  if (((id >= 1 && id <= 4) || id == 7) &&
      chat_after_sends(app, [&app, id] { run_hotkey_action(app, id); }))
    return;
  if (id >= 1 && id <= 4) {
    (void)toggle_dirudoz_tab(app, kTabs[id - 1]);
  } else if (id == 5) {
    send_text_to_game(app, "badge");
  } else if (id == 6) {
    send_text_to_game(app, "presentation");
  } else if (id == 7) {
    if (prefs_load().keys.screenshot.enabled)
      screenshot_hotkey_action(app);
  }
}

void register_hotkey_commands(CommandRegistry& r) {
  r.add("dirudoz_capture_pause", RunMode::Main, dirudoz_capture_pause);
}

namespace testing {
void reset_hotkey_slots() {
  g_app.store(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_lost_mu);
    lost_slot().clear();
  }
  std::lock_guard<std::mutex> lock(g_sender_mu);
  sender_slot().reset();
}
} // namespace testing

} // namespace brenvo
