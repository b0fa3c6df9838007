// Small text helpers shared by the modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

// Removes Unicode White_Space characters at both ends (UTF-8 input).
std::string_view trim_ws(std::string_view s);
// The pieces between runs of Unicode White_Space (UTF-8 input), none empty.
std::vector<std::string_view> split_ws(std::string_view s);
// Removes the bytes of set at both ends, or at the end only (ASCII texts:
// header fields, cookie items, file lines).
std::string_view trim(std::string_view s, std::string_view set = " \t");
std::string_view trim_back(std::string_view s, std::string_view set = " \t");
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Equal but for ASCII letter case (header names, tag names, extensions).
bool ascii_iequals(std::string_view a, std::string_view b);

// ---- UTF-8 -------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s);
// The code point that starts at byte i, none for an invalid sequence; len gets
// the bytes used: the whole sequence, or its maximal subpart when it is
// invalid (at least 1), so that every lossy decoder replaces alike.
std::optional<uint32_t> utf8_decode(std::string_view s, size_t i, size_t& len);
// The same with U+FFFD for an invalid sequence.
uint32_t utf8_decode_at(std::string_view s, size_t i, size_t& len);
// Appends the UTF-8 form of code point cp.
void utf8_append(std::string& out, uint32_t cp);
// Cuts s to at most max bytes without splitting a character: the whole
// sequences that fit. Whether anything was cut.
bool utf8_clip(std::string& s, size_t max);
// The text in Unicode normal form C (valid UTF-8 in and out): one spelling
// for names that look the same, whichever way they were typed.
std::string utf8_nfc(std::string_view s);
// UTF-8 with each maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first byte of s from i on that a JSON string must escape (the quote,
// the backslash, a control); s.size() for none.
size_t json_escape_at(std::string_view s, size_t i);

// ---- Hexadecimal, Base64, percent escapes -----------------------------------

// The leading ASCII digits of s as a number; none without a digit or on overflow.
std::optional<uint64_t> leading_u64(std::string_view s);

// Two lowercase hex digits a byte.
std::string hex_lower(std::string_view bytes);
// 0..15 for a hex digit of either case, else -1.
int hex_value(char c);

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string base64_encode(std::string_view bytes);
// The same, written at the end of out.
void base64_append(std::string& out, std::string_view bytes);
// The strict reverse: padding required, nothing but the alphabet (no white
// space, no URL alphabet) and the bits the padding drops zero, so one text
// has one meaning; none on anything else.
std::optional<std::string> base64_decode(std::string_view text);

// %XX escapes (either case) decoded, and "+" as a space when asked (query
// texts); none for a broken escape or a NUL, which no path or name may hold.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space = false);
// Every byte outside RFC 3986's unreserved set as %XX (upper case).
std::string percent_encode(std::string_view in);

} // namespace brenvo
