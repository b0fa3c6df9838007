// Normal form C on ICU, in a file of its own: only the programs that
// normalise names link ICU, and the others load no library they never call.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace brenvo {

std::string utf8_nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    return std::string(s);
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (nfc->isNormalized(in, status) && U_SUCCESS(status))
    return std::string(s);
  status = U_ZERO_ERROR;
  const icu::UnicodeString out = nfc->normalize(in, status);
  if (U_FAILURE(status))
    return std::string(s);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

} // namespace brenvo
