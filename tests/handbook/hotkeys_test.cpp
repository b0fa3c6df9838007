#include <gtest/gtest.h>

#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"

namespace {

TEST(Hotkeys, ParseKeyTexts) {
  struct Case {
    const char* text;
    std::optional<std::pair<uint32_t, uint32_t>> reg; // modifiers, code
  } cases[] = {
      {"ctrl+shift+f5", {{0x4006, 0x74}}},
      {"Alt+1", {{0x4001, 0x31}}},
      {"Win+PrintScreen", {{0x4008, 0x2C}}},
      {"  F09 ", {{0x4000, 0x78}}},
      {"meta+super+PgDn", {{0x4008, 0x22}}},
      {"Control + a", {{0x4002, 0x41}}},
      {"A+B", {{0x4000, 0x42}}},
      {"F24", {{0x4000, 0x87}}},
      {"Ctrl", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Num1", std::nullopt},
      {",", std::nullopt},
      {"Ctrl+-", std::nullopt},
      {"F123456789012345678901", std::nullopt},
  };
  for (auto& c : cases) {
    brenvo::HotkeyList list;
    brenvo::parse_hotkey(list, 3, c.text);
    if (!c.reg) {
      EXPECT_TRUE(list.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.text;
    EXPECT_EQ(list[0], (brenvo::HotkeyReg{3, c.reg->first, c.reg->second})) << c.text;
  }
}

TEST(Hotkeys, SettingsBindingIsRegisteredEvenWhenDisabled) {
  brenvo::Prefs p;
  p.keys.settings.enabled = false;
  p.keys.koap.enabled = false;
  p.keys.presentation.key = "Alt+2";
  auto list = brenvo::hotkey_list(p);
  std::vector<uint32_t> ids;
  for (auto& r : list)
    ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 6, 7}));
}

} // namespace
