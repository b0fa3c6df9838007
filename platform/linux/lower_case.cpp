/*
 * Lowers UTF-8 text one code point at a time by the C.UTF-8 locale's rules, or just A to Z where
 * that locale cannot be created.
 */
#include "platform/lower_case.h"

#include <locale.h>

#include <cwctype>

#include "base/text.h"

namespace platform {

std::string lower_case(const std::string& utf8) {
  // Created on the first call and kept for later ones.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t len;
    uint32_t cp = brenvo::utf8_decode_at(utf8, i, len);
    i += len;
    if (loc)
      cp = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    else if (cp >= 'A' && cp <= 'Z')
      cp += 32;
    brenvo::utf8_append(out, cp);
  }
  return out;
}

} // namespace platform
