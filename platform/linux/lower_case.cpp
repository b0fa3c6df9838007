#include "platform/lower_case.h"

#include <locale.h>

#include <cwctype>

#include "platform/registry.h"

namespace platform {

std::string lower_case(const std::string& utf8) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u16string units = utf8_to_utf16_lossy(utf8);
  std::u32string cps;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (loc)
      u = static_cast<char32_t>(towlower_l(static_cast<wint_t>(u), loc));
    else if (u >= 'A' && u <= 'Z')
      u += 32;
    cps += u;
  }
  std::u16string back;
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      back += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      back += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      back += static_cast<char16_t>(c);
    }
  }
  return utf16_to_utf8_lossy(back);
}

} // namespace platform
