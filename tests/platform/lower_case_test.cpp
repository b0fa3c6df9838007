// Lower-casing by the system's tables: every script, beyond the BMP, and
// what stays as it is.
#include "platform/lower_case.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerCase, EveryScriptAndWhatStays) {
  const struct {
    const char* label;
    std::string text, expected;
  } cases[] = {
      {"ASCII", "Grand Theft Auto V", "grand theft auto v"},
      {"Cyrillic", "ГРАНД Ёж", "гранд ёж"},
      {"Greek", "ΣΑΣ", "σασ"},
      {"outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // U+10400 -> U+10428
      {"digits and marks", "GTA5 — №1!", "gta5 — №1!"},
      {"invalid bytes are replaced", "A\xFF", "a\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::lower_case(c.text), c.expected) << c.label;
}

} // namespace
