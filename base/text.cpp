/*
 * Byte-level text helpers: trimming and splitting at Unicode white space, ASCII case, UTF-8
 * decoding, checking, clipping and repair, and hexadecimal, Base64 and percent forms. White space
 * tests, validation and repair go through utf8_decode, which reports through len how far to move
 * on even when the bytes are broken, so their loops always advance. Trims and splits return views
 * into the caller's text, which must outlive them. Strict decoders answer nullopt for the whole
 * input and hand out no partial result.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brenvo {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool is_white_space(uint32_t cp) {
  switch (cp) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Sets len whether or not the answer is true, so callers can step over the character. A broken
// sequence counts as no white space and so stays in the text.
bool white_space_at(std::string_view s, size_t i, size_t& len) {
  auto cp = utf8_decode(s, i, len);
  return cp && is_white_space(*cp);
}

} // namespace

std::string_view trim_ws(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    if (!white_space_at(s, b, len))
      break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t len;
    // The length check keeps stray continuation bytes from being cut with a space before them: in
    // "a", space, 0x80 the step back lands on the space, whose length 1 ends short of e, so
    // nothing is cut.
    if (!white_space_at(s, start, len) || start + len != e)
      break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  // word is the start of the word being read, or npos between words; runs of white space therefore
  // give no empty pieces.
  size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    size_t len;
    if (white_space_at(s, i, len)) {
      if (word != std::string_view::npos)
        out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += len;
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (word != std::string_view::npos)
    out.push_back(s.substr(word));
  return out;
}

std::string_view trim_back(std::string_view s, std::string_view set) {
  size_t e = s.find_last_not_of(set);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  return b == std::string_view::npos ? std::string_view() : trim_back(s.substr(b), set);
}

// Bytes outside A to Z pass unchanged whatever the locale, so UTF-8 sequences survive.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  return true;
}

// ---- UTF-8 -------------------------------------------------------------------

std::optional<uint32_t> utf8_decode(std::string_view s, size_t i, size_t& len) {
  // The caller must pass i < s.size(), since the first byte is read unchecked. Unsigned bytes keep
  // the range comparisons below right for values from 0x80 up.
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = b[i];
  len = 1;
  if (c < 0x80)
    return c;
  // The allowed range of the second byte depends on the first (no
  // overlongs, no surrogates, nothing above U+10FFFF); later bytes are 80..BF.
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return std::nullopt;
  }
  // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for one, two or three later
  // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  uint32_t cp = c & (0x7F >> (need + 1));
  // A broken sequence ends before the byte that broke it, which then starts afresh.
  for (size_t k = 0; k < need; ++k) {
    const size_t j = i + 1 + k;
    if (j >= s.size() || b[j] < (k == 0 ? lo : 0x80) || b[j] > (k == 0 ? hi : 0xBF)) {
      // The byte that failed is left out: in E2 82 41 the third byte breaks the sequence, len is
      // 2, and the next call reads 41 as "A".
      len = 1 + k;
      return std::nullopt;
    }
    cp = (cp << 6) | (b[j] & 0x3F);
  }
  len = 1 + need;
  return cp;
}

// A broken sequence and a genuine U+FFFD give the same result here; callers that must tell them
// apart need utf8_decode.
uint32_t utf8_decode_at(std::string_view s, size_t i, size_t& len) {
  return utf8_decode(s, i, len).value_or(0xFFFD);
}

void utf8_append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Most text is ASCII: eight bytes at a time until a byte is not.
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
      // memcpy allows any alignment, and the mask tests the top bit of every byte, so byte order
      // does not matter.
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull)
        break;
    }
    if (i == s.size())
      break;
    // Reached when the next eight bytes hold a non-ASCII one or fewer than eight remain. ASCII
    // bytes before it are passed singly.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (!utf8_decode(s, i, len))
      return false;
    i += len;
  }
  return true;
}

// Index of the first byte from i on that JSON must escape (a control below 0x20, a quote or a
// backslash), or s.size() when there is none. Bytes from 0x80 up pass, so UTF-8 needs no escape.
size_t json_escape_at(std::string_view s, size_t i) {
  const char* p = s.data();
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
  // SSE2 compares bytes for order only as signed, which would take UTF-8 bytes for negative
  // numbers. The unsigned maximum with 0x1F equals 0x1F exactly for bytes up to 0x1F.
  const __m128i low = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, low), low));
    // Bit k stands for byte k, so the lowest set bit is the first hit.
    if (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)))
      return i + static_cast<size_t>(__builtin_ctz(bits));
  }
#endif
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\')
      break;
  }
  return i;
}

// True when something was cut. In valid text the result can be shorter than max: "a" followed by
// E2 82 AC, clipped to 3, steps back from index 3 to 1 and leaves "a".
bool utf8_clip(std::string& s, size_t max) {
  if (s.size() <= max)
    return false;
  size_t end = max;
  // Back to the start of the character that the bound falls into.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
    --end;
  s.resize(end);
  return true;
}

// Each broken sequence, not each of its bytes, becomes one replacement character: E2 82 before "b"
// gives one. A single bad byte grows to three, so the output may outgrow the reserve.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80)
      ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    size_t len;
    if (utf8_decode(s, i, len))
      out.append(s.data() + i, len);
    else
      out += kReplacement;
    i += len;
  }
  return out;
}

// ---- Hexadecimal, Base64, percent escapes -----------------------------------

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

} // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    out += kHexLower[c >> 4];
    out += kHexLower[c & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

// bytes must not point into out, because the resize may move its buffer.
void base64_append(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  // Four characters for each begun group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  // Whole groups of three first, written in place: a preview is tens of
  // megabytes, and a byte-by-byte append costs a capacity check each.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kBase64[n >> 18];
    o[1] = kBase64[(n >> 12) & 63];
    o[2] = kBase64[(n >> 6) & 63];
    o[3] = kBase64[n & 63];
    o += 4;
  }
  // One byte left gives two characters and "==", two give three and "=". The missing bytes count
  // as zero: "M" becomes "TQ==".
  if (const size_t left = bytes.size() - i) {
    uint32_t n = uint32_t(in[i]) << 16;
    if (left > 1)
      n |= uint32_t(in[i + 1]) << 8;
    o[0] = kBase64[n >> 18];
    o[1] = kBase64[(n >> 12) & 63];
    o[2] = left > 1 ? kBase64[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
}

// Accepts only the padded standard alphabet, without line breaks or spaces; empty text gives an
// empty string.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Data after padding, or padding anywhere but the end.
      if (pad > 0 || (v[k] = base64_value(c)) < 0)
        return std::nullopt;
    }
    // "TQ==" gives 19 and 16, so n is 0x4D0000 and the result "M". "TR==" gives 0x4D1000, whose
    // low 16 bits are not zero, and is refused.
    uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Bits the padding drops must be zero, or two texts would give one value.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0))
      return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (pad < 2)
      out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1)
      out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size())
        return std::nullopt;
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0)
        return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // Skips both digits, so decoded output is never decoded again: "%2541" gives "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    // A NUL would end the text early in any C API further down.
    if (c == '\0')
      return std::nullopt;
    out += c;
  }
  return out;
}

// Works on bytes, so a non-ASCII character becomes several escapes. Space becomes %20 and plus
// %2B, so percent_decode restores NUL-free text with either setting of plus_is_space.
std::string percent_encode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

// Reads the digits at the start and ignores what follows: "12abc" gives 12. No digit at all, or a
// number past 64 bits, gives nullopt.
std::optional<uint64_t> leading_u64(std::string_view s) {
  uint64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, as unsigned overflow wraps silently. With n at
    // 1844674407370955161 a next digit of 5 still fits, and 6 is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10)
      return std::nullopt;
    n = n * 10 + d;
  }
  if (i == 0)
    return std::nullopt;
  return n;
}

} // namespace brenvo
