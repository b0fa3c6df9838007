// The Wine hive text format: "WINE REGISTRY Version 2", then one section per
// key, "[Path\\To\\Key] <seconds>", its '#' lines and its values
// ("name"="text", str(N):"text", dword:xxxxxxxx, hex(N):aa,bb,... with '\'
// continuations). Non-ASCII and control characters are escaped on write, so
// the files stay plain ASCII whatever the names hold.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include <algorithm>
#include <bit>
#include <iterator>
#include <deque>
#include <locale.h>
#include <unordered_map>

#include "base/text.h"
#include "platform/linux/registry_text.h"
#include "platform/registry.h"

namespace platform {

// ---- UTF conversions ---------------------------------------------------------

namespace {

using brenvo::utf8_append;

// Appends one code point, as a surrogate pair above 0xFFFF. U+1F600 leaves 0xF600 after the
// subtraction: its top bits, 0x3D, give D83D and its low ten, 0x200, give DE00.
void put_utf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = s[i];
    // A high surrogate counts only together with the low one after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A surrogate on its own falls to the next branch, which fails
    // a strict conversion and puts U+FFFD into a lossy one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict)
        return std::nullopt;
      utf8_append(out, 0xFFFD);
    } else {
      utf8_append(out, u);
    }
  }
  return out;
}

} // namespace

// The result always holds a value here, since only a strict conversion returns none.
std::string utf16_to_utf8_lossy(std::u16string_view s) { return *utf16_to_utf8(s, false); }
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view s) {
  return utf16_to_utf8(s, true);
}

std::u16string utf8_to_utf16_lossy(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  // The index moves inside the loop: by one for ASCII, otherwise by the length utf8_decode_at
  // reports, which must not be zero or the loop would not end.
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += static_cast<char16_t>(s[i++]);
      continue;
    }
    size_t len;
    put_utf16(out, brenvo::utf8_decode_at(s, i, len));
    i += len;
  }
  return out;
}

} // namespace platform

namespace platform::regtext {

namespace {

// Made once and kept for the life of the process. Its own locale keeps the folding of names
// independent of whatever setlocale chose; if it cannot be created, upcase leaves non-ASCII units
// as they are.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char16_t upcase(char16_t u) {
  if (u < 0x80)
    return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
  // Halves of a surrogate pair have no case of their own, so characters outside the BMP match only
  // when spelled the same.
  if (u >= 0xD800 && u <= 0xDFFF)
    return u;
  locale_t loc = utf8_locale();
  if (!loc)
    return u;
  wint_t up = towupper_l(static_cast<wint_t>(u), loc);
  // Names compare unit by unit: an upper case outside the BMP is not a match.
  return up < 0x10000 && !(up >= 0xD800 && up <= 0xDFFF) ? static_cast<char16_t>(up) : u;
}

// Must agree with upcase() on ASCII: compare() sets a name folded here, while it is read, against
// one folded beforehand.
char16_t ascii_upcase(char c) {
  return static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : static_cast<unsigned char>(c));
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// Compares two folded names through accessors that give the unit at an index. When one is the
// start of the other, the shorter sorts first: "AB" before "ABC".
template <class A, class B> int compare_units(size_t na, A a, size_t nb, B b) {
  size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a(i), y = b(i);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

bool same(const Folded& a, const Folded& b) { return a.size() == b.size() && compare(a, b) == 0; }

// Binary search by folded name, valid only while children are sorted that way. The result is the
// place where the name is or would go, so callers still have to test for equality.
template <class C> auto find_sorted(C& children, const Folded& folded) {
  return std::lower_bound(
      children.begin(), children.end(), folded,
      [](const Key& k, const Folded& f) { return compare(k.name.folded(), f) < 0; });
}

} // namespace

// A Folded either points at ASCII, folded as it is read, or at units folded beforehand. Handling
// the four pairings here lets plain names be compared without copying them, and both forms of one
// name come out equal.
int compare(const Folded& a, const Folded& b) {
  auto ascii = [](const char* s) { return [s](size_t i) { return ascii_upcase(s[i]); }; };
  auto units = [](const char16_t* s) { return [s](size_t i) { return s[i]; }; };
  if (a.ascii_ && b.ascii_)
    return compare_units(a.size_, ascii(a.ascii_), b.size_, ascii(b.ascii_));
  if (a.ascii_)
    return compare_units(a.size_, ascii(a.ascii_), b.size_, units(b.units_));
  if (b.ascii_)
    return compare_units(a.size_, units(a.units_), b.size_, ascii(b.ascii_));
  return compare_units(a.size_, units(a.units_), b.size_, units(b.units_));
}

// ASCII text is only pointed at, so it must outlive this object; other text is folded into
// buffer_, and folded_ then points there.
FoldedText::FoldedText(std::string_view utf8) {
  if (is_ascii(utf8)) {
    folded_ = Folded::ascii(utf8);
  } else {
    buffer_ = fold(utf8_to_utf16_lossy(utf8));
    folded_ = Folded::units(buffer_);
  }
}

// Keeps a view and no copy. For a parsed name the text belongs to the hive's source, which
// therefore has to live as long as the name.
Name Name::plain(std::string_view ascii) {
  Name n;
  n.plain_ = ascii;
  return n;
}

Name Name::decoded(std::u16string_view units) {
  Name n;
  // The spelling and its folded form are built once and shared by copies of the name, so views of
  // the folded units stay valid when the name is copied or moved.
  n.wide_ = std::make_shared<const Wide>(Wide{std::u16string(units), fold(units)});
  return n;
}

std::u16string Name::units() const {
  return wide_ ? wide_->units : std::u16string(plain_.begin(), plain_.end());
}

std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& u : out)
    u = upcase(u);
  return out;
}

// Relies on children being sorted by folded name. The pointer is good until the next insertion
// into this list.
Key* Key::child(const Folded& f) {
  auto it = find_sorted(children, f);
  return it != children.end() && same(it->name.folded(), f) ? &*it : nullptr;
}

const Key* Key::child(const Folded& f) const { return const_cast<Key*>(this)->child(f); }

Key& Key::child_or_add(Name name) {
  Folded f = name.folded();
  // Hives are written in sorted order, so a new child mostly goes last.
  auto it = !children.empty() && compare(children.back().name.folded(), f) < 0
                ? children.end()
                : find_sorted(children, f);
  // An existing key is returned with its first spelling, so names differing only in case never
  // become two children.
  if (it != children.end() && same(it->name.folded(), f))
    return *it;
  Key k;
  k.name = std::move(name);
  return *children.insert(it, std::move(k));
}

// Values keep the order they were added in, not a sorted one, so this goes through them in turn.
Value* Key::value(const Folded& f) {
  for (auto& v : values)
    if (same(v.name.folded(), f))
      return &v;
  return nullptr;
}

const Value* Key::value(const Folded& f) const { return const_cast<Key*>(this)->value(f); }

Value* Key::value(std::u16string_view name) {
  std::u16string f = fold(name);
  return value(Folded::units(f));
}

const Value* Key::value(std::u16string_view name) const {
  return const_cast<Key*>(this)->value(name);
}

void Key::set(std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
  if (Value* old = value(name)) {
    old->type = type;
    // The text from the file no longer describes the value, so it is dropped; data() takes `given`
    // from now on. Name, spelling and place in the list stay.
    old->raw = {};
    old->given = std::move(data);
    return;
  }
  values.push_back(Value{Name::decoded(name), type, {}, std::move(data)});
}

// Splits a caller's path, with single backslashes. Section names in the file double them, which
// walk_plain handles.
std::vector<std::u16string> split_path(std::string_view path) {
  std::vector<std::u16string> parts;
  each_part(path, std::string_view("\\"),
            [&](std::string_view part) { parts.push_back(utf8_to_utf16_lossy(part)); });
  return parts;
}

// ---- Parsing -------------------------------------------------------------------

namespace {

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";

using brenvo::hex_value;

// Reads an escaped text from line[pos] up to the unescaped `end` character;
// pos is left after it. None when the line ends first.
std::optional<std::u16string> parse_escaped(std::string_view line, size_t& pos, char end) {
  std::u16string out;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == end) {
      ++pos;
      return out;
    }
    if (c != '\\' && static_cast<unsigned char>(c) < 0x80) {
      out += static_cast<char16_t>(c);
      ++pos;
      continue;
    }
    if (c != '\\') {
      size_t len;
      put_utf16(out, brenvo::utf8_decode_at(line, pos, len));
      pos += len;
      continue;
    }
    // A backslash as the last character escapes nothing, so the text counts as unterminated.
    if (++pos >= line.size())
      return std::nullopt;
    c = line[pos++];
    switch (c) {
    case 'a':
      out += u'\a';
      break;
    case 'b':
      out += u'\b';
      break;
    case 'e':
      out += char16_t{27};
      break;
    case 'f':
      out += u'\f';
      break;
    case 'n':
      out += u'\n';
      break;
    case 'r':
      out += u'\r';
      break;
    case 't':
      out += u'\t';
      break;
    case 'v':
      out += u'\v';
      break;
    case 'x': {
      uint32_t v = 0;
      int n = 0;
      // Takes up to four hex digits and stops at the first other character: "\xe9g" is U+00E9
      // followed by g. Without a digit the x stands for itself.
      while (n < 4 && pos < line.size() && hex_value(line[pos]) >= 0)
        v = v * 16 + static_cast<uint32_t>(hex_value(line[pos++])), ++n;
      out += n ? static_cast<char16_t>(v) : u'x';
      break;
    }
    default:
      if (c >= '0' && c <= '7') {
        // One to three octal digits: "\101" gives 1 * 64 + 0 * 8 + 1 = 65, the letter A.
        uint32_t v = static_cast<uint32_t>(c - '0');
        for (int n = 1; n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n)
          v = v * 8 + static_cast<uint32_t>(line[pos++] - '0');
        out += static_cast<char16_t>(v);
      } else {
        // "\\", "\"", "\[" , "\]" and any other escaped character stand for themselves.
        size_t len;
        // Back onto the escaped character, so that one of several UTF-8 bytes is decoded whole.
        --pos;
        put_utf16(out, brenvo::utf8_decode_at(line, pos, len));
        pos += len;
      }
    }
  }
  return std::nullopt;
}

// What an escaped text holds besides plain ASCII.
constexpr unsigned kNonAscii = 1, kEscapedBackslash = 2, kOtherEscape = 4;

// The position of the unescaped `end` that closes an escaped text starting
// at pos (npos when the line ends first), the same one parse_escaped stops
// at: what follows a backslash, and the digits or UTF-8 tail bytes of an
// escape, are never `end` or a backslash.
size_t escaped_end(std::string_view line, size_t pos, char end, unsigned& holds) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // XOR with a word that repeats a character turns each byte equal to it into zero, so a test for
  // zero bytes finds the character in all eight places at once.
  const uint64_t ends = kOnes * static_cast<unsigned char>(end), backslashes = kOnes * '\\';
  holds = 0;
  for (; pos < line.size(); ++pos) {
    // Eight bytes at a time up to the first that is `end`, a backslash or
    // non-ASCII (the lowest flagged byte is always a true one).
    while (pos + 8 <= line.size()) {
      uint64_t w;
      std::memcpy(&w, line.data() + pos, 8);
      uint64_t flagged = has_zero_byte(w ^ ends) | has_zero_byte(w ^ backslashes) | (w & kHighs);
      if (flagged) {
        // The flag is the top bit of its byte, so 23 trailing zeros mean byte 23 / 8 = 2. This
        // counts from the lowest byte and so takes the first byte in memory to be the lowest one.
        pos += static_cast<size_t>(std::countr_zero(flagged)) / 8;
        break;
      }
      pos += 8;
    }
    if (pos >= line.size())
      break;
    char c = line[pos];
    if (c == end)
      return pos;
    if (static_cast<unsigned char>(c) >= 0x80) {
      holds |= kNonAscii;
    } else if (c == '\\') {
      // Steps onto the escaped character and the loop then steps past it, so an escaped quote or
      // bracket does not end the text.
      if (++pos >= line.size())
        return std::string_view::npos;
      holds |= line[pos] == '\\' ? kEscapedBackslash : kOtherEscape;
    }
  }
  return std::string_view::npos;
}

// Blanks and tabs off both ends; the end also drops a CR (a "\r\r\n" line
// end), while one in front stays and fails the line, as it always has.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
    --e;
  return s.substr(b, e - b);
}

// Decoded text as stored data, low byte first. The file leaves out the final NUL, so it is added
// here and write_value takes it off again.
std::vector<uint8_t> text_data(const std::u16string& text) {
  std::vector<uint8_t> d;
  d.reserve(text.size() * 2 + 2);
  for (char16_t u : text) {
    d.push_back(static_cast<uint8_t>(u & 0xFF));
    d.push_back(static_cast<uint8_t>(u >> 8));
  }
  d.push_back(0);
  d.push_back(0);
  return d;
}

// Without `out` the list is only checked.
bool parse_hex_list(std::string_view s, std::vector<uint8_t>* out) {
  // An empty list is valid and means no bytes. "0a,ff," gives 0A FF, while "0a,,ff" fails on the
  // empty item.
  s = trim(s);
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view tok = trim(s.substr(0, comma));
    if (tok.empty()) {
      // Only a trailing comma may leave nothing behind it.
      if (comma != std::string_view::npos)
        return false;
      break;
    }
    // An item has one or two digits, so its value fits a byte: "a" is 0A.
    if (tok.size() > 2)
      return false;
    int v = 0;
    for (char c : tok) {
      int d = hex_value(c);
      if (d < 0)
        return false;
      v = v * 16 + d;
    }
    if (out)
      out->push_back(static_cast<uint8_t>(v));
    if (comma == std::string_view::npos)
      break;
    s = trim(s.substr(comma + 1));
  }
  return true;
}

// Parses the part after "=" of a value line: its type, and with `out` its data.
bool parse_data(std::string_view s, uint32_t& type, std::vector<uint8_t>* out) {
  // The check without `out` must accept just what decoding accepts: parse() runs only the check,
  // and Value::data() later decodes the same text without looking at the result.
  size_t pos = 0;
  auto quoted = [&](uint32_t t) {
    if (out) {
      auto text = parse_escaped(s, pos, '"');
      if (!text)
        return false;
      *out = text_data(*text);
    } else {
      unsigned holds;
      size_t end = escaped_end(s, pos, '"', holds);
      if (end == std::string_view::npos)
        return false;
      pos = end + 1;
    }
    type = t;
    // Only blanks may follow the closing quote; anything else fails the value.
    return trim(s.substr(pos)).empty();
  };
  auto type_in_parens = [&](size_t start, uint32_t& t) {
    size_t close = s.find(')', start);
    // At most eight hex digits, so the type fits 32 bits. In `str(2):"a"` the digits start at 4,
    // the parenthesis closes at 5 and pos ends up at 7, on the quote.
    if (close == std::string_view::npos || close == start || close - start > 8)
      return false;
    uint32_t v = 0;
    for (size_t i = start; i < close; ++i) {
      int d = hex_value(s[i]);
      if (d < 0)
        return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (close + 1 >= s.size() || s[close + 1] != ':')
      return false;
    t = v;
    pos = close + 2;
    return true;
  };
  if (s.starts_with("\"")) {
    pos = 1;
    return quoted(kRegSz);
  }
  if (s.starts_with("str(")) {
    uint32_t t;
    if (!type_in_parens(4, t) || pos >= s.size() || s[pos] != '"')
      return false;
    ++pos;
    return quoted(t);
  }
  if (s.starts_with("dword:")) {
    std::string_view digits = trim(s.substr(6));
    // Fewer than eight digits are accepted: "dword:1f" gives 1F 00 00 00.
    if (digits.empty() || digits.size() > 8)
      return false;
    uint32_t d = 0;
    for (char c : digits) {
      int h = hex_value(c);
      if (h < 0)
        return false;
      d = d * 16 + static_cast<uint32_t>(h);
    }
    type = kRegDword;
    if (out)
      *out = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
              static_cast<uint8_t>(d >> 24)};
    return true;
  }
  if (s.starts_with("hex:")) {
    type = kRegBinary;
    return parse_hex_list(s.substr(4), out);
  }
  if (s.starts_with("hex(")) {
    if (!type_in_parens(4, type))
      return false;
    return parse_hex_list(s.substr(pos), out);
  }
  return false;
}

// The lines of a hive's text, with '\'-continued hex lists joined (only
// those are copied, into the source).
class Lines {
public:
  // The lines handed out are views into text or into joined, so both must outlive them. joined is
  // a deque because adding to it leaves earlier strings where they are.
  Lines(std::string_view text, std::deque<std::string>& joined) : text_(text), joined_(joined) {}

  // Lines before the first key come as they stand, CR and all: the header
  // is written back byte for byte.
  bool header = true;

  bool next(size_t& no, std::string_view& line) {
    if (start_ >= text_.size())
      return false;
    size_t from = start_;
    std::string_view raw = take();
    // A joined line goes by the number of its first line, taken before the continuations are read.
    no = no_;
    if (header && !raw.starts_with("[")) {
      // On a last line without a newline take() leaves start_ one past the end of the text, hence
      // the limit.
      line = text_.substr(from, std::min(start_, text_.size()) - from);
      if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
      return true;
    }
    if (!continues(raw)) {
      line = raw;
      return true;
    }
    std::string pending(raw);
    pending.pop_back();
    while (start_ < text_.size()) {
      // The indent of a continuation goes, so "hex:aa,\" and "  bb" join to "hex:aa,bb". If the
      // text ends after a backslash, what has been gathered is returned as it is.
      pending += trim(take());
      if (!continues(pending))
        break;
      pending.pop_back();
    }
    line = joined_.emplace_back(std::move(pending));
    return true;
  }

private:
  // A trailing backslash continues only a line that holds "=hex", so other lines are never glued
  // to the one after them.
  static bool continues(std::string_view l) {
    return !l.empty() && l.back() == '\\' && l.front() != '[' &&
           l.find("=hex") != std::string_view::npos;
  }
  std::string_view take() {
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos)
      end = text_.size();
    std::string_view raw = text_.substr(start_, end - start_);
    ++no_;
    // Taken off before the test for a trailing backslash, so files with CRLF line ends continue
    // their lists too.
    if (!raw.empty() && raw.back() == '\r')
      raw.remove_suffix(1);
    start_ = end + 1;
    return raw;
  }

  std::string_view text_;
  std::deque<std::string>& joined_;
  size_t start_ = 0;
  size_t no_ = 0;
};

// A parse builds its tree in creation order, a name among many found through
// a hash of its folded units; children are sorted once at the end. A hive in any
// order then costs what a sorted one does.
struct Slot {
  // A node's number in the index of keys, a key's address in the index of values. The two are kept
  // apart, so the numbers never meet.
  size_t owner;
  Folded name;
};

struct SlotHash {
  size_t operator()(const Slot& s) const {
    // Hashes the folded units, so names that same() calls equal get equal hashes, which the map
    // depends on. The owner is mixed in because many keys hold children or values of the same
    // name.
    uint64_t h = 0xcbf29ce484222325ull ^ (s.owner * 0x9e3779b97f4a7c15ull);
    for (size_t i = 0; i < s.name.size(); ++i)
      h = (h ^ s.name[i]) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct SlotSame {
  bool operator()(const Slot& a, const Slot& b) const {
    return a.owner == b.owner && same(a.name, b.name);
  }
};

using SlotIndex = std::unordered_map<Slot, size_t, SlotHash, SlotSame>;

// While the tree is built, children are listed as node numbers in kids; key.children is filled
// only by Tree::take().
struct Node {
  Key key;
  std::vector<size_t> kids;
};

// Used in one pass: sections and values are added in file order, then take() moves the result out.
// Pointers from the walk methods hold until then, as nodes are added to a deque and never move.
class Tree {
public:
  Tree() : nodes_(1) {}

  Key& root() { return nodes_.front().key; }

  // The key a section's path names, created as needed. Paths of plain ASCII
  // (separators the only escapes) are walked as ranges of the text, starting
  // from the keys the previous such section went through.
  Key* walk_plain(std::string_view path) {
    size_t k = 0, depth = 0;
    each_part(path, std::string_view("\\\\"), [&](std::string_view part) {
      // After "Software\\Wine\\Drives", the section "Software\\Wine\\Fonts" reuses two entries and
      // looks up only the third. The match is by exact bytes; a part in other case goes through
      // child_or_add, which still finds the existing key.
      if (depth < chain_.size() && chain_[depth].first == part) {
        k = chain_[depth].second;
      } else {
        // From the first part that differs, the rest of the old chain belongs to another branch
        // and must go.
        chain_.resize(depth);
        k = child_or_add(k, Name::plain(part));
        chain_.emplace_back(part, k);
      }
      ++depth;
    });
    return &nodes_[k].key;
  }

  Key* walk_decoded(std::u16string_view path) {
    // The chain holds views of plain parts only, so the next plain path starts again from the
    // root.
    chain_.clear();
    size_t k = 0;
    each_part(path, std::u16string_view(u"\\"),
              [&](std::u16string_view part) { k = child_or_add(k, Name::decoded(part)); });
    return &nodes_[k].key;
  }

  // A later value of the same name replaces the data and keeps the place
  // and the first spelling.
  void add_value(Key* key, Value value) {
    std::vector<Value>& values = key->values;
    size_t owner = static_cast<size_t>(reinterpret_cast<uintptr_t>(key));
    Value* old = nullptr;
    // Up to 15 values are compared in turn. The 16th puts all 16 into the index, and from the 17th
    // each adds just itself. The index keeps positions, not pointers, because the vector may move
    // its values as it grows.
    if (values.size() < kListed) {
      for (auto& v : values)
        if (same(v.name.folded(), value.name.folded())) {
          old = &v;
          break;
        }
    } else if (auto it = values_.find(Slot{owner, value.name.folded()}); it != values_.end()) {
      old = &values[it->second];
    }
    if (old) {
      old->type = value.type;
      old->raw = value.raw;
      old->given = std::move(value.given);
      return;
    }
    values.push_back(std::move(value));
    if (values.size() == kListed)
      for (size_t i = 0; i < values.size(); ++i)
        values_.emplace(Slot{owner, values[i].name.folded()}, i);
    else if (values.size() > kListed)
      values_.emplace(Slot{owner, values.back().name.folded()}, values.size() - 1);
  }

  // The tree, each key's children sorted once. A child is created after
  // its parent, so going backwards finds every child whole.
  Key take() {
    for (size_t i = nodes_.size(); i-- > 0;) {
      Node& n = nodes_[i];
      std::sort(n.kids.begin(), n.kids.end(), [&](size_t a, size_t b) {
        return compare(nodes_[a].key.name.folded(), nodes_[b].key.name.folded()) < 0;
      });
      n.key.children.reserve(n.kids.size());
      for (size_t c : n.kids)
        n.key.children.push_back(std::move(nodes_[c].key));
      // The numbers are of no use once the children have been moved out, so their memory is
      // released during the walk.
      n.kids = {};
    }
    return std::move(nodes_.front().key);
  }

private:
  size_t child_or_add(size_t parent, Name name) {
    Folded f = name.folded(); // stays valid: it points into the text or the shared units
    // Stays valid across the emplace_back below, since a deque does not move its elements when it
    // grows at the end; a vector of nodes would leave it dangling.
    std::vector<size_t>& kids = nodes_[parent].kids;
    if (kids.size() < kListed) {
      for (size_t k : kids)
        if (same(nodes_[k].key.name.folded(), f))
          return k;
    } else if (auto it = keys_.find(Slot{parent, f}); it != keys_.end()) {
      return it->second;
    }
    size_t id = nodes_.size();
    nodes_.emplace_back().key.name = std::move(name);
    kids.push_back(id);
    if (kids.size() == kListed)
      for (size_t k : kids)
        keys_.emplace(Slot{parent, nodes_[k].key.name.folded()}, k);
    else if (kids.size() > kListed)
      keys_.emplace(Slot{parent, f}, id);
    return id;
  }

  // Short lists are searched in turn; longer ones through the index.
  static constexpr size_t kListed = 16;

  std::deque<Node> nodes_;
  SlotIndex keys_, values_;
  std::vector<std::pair<std::string_view, size_t>> chain_;
};

} // namespace

// Data set in memory comes first; otherwise the text from the file is decoded anew on each call,
// so reading a hive costs nothing for values nobody asks for.
std::vector<uint8_t> Value::data() const {
  if (given)
    return *given;
  std::vector<uint8_t> out;
  uint32_t t;
  parse_data(raw, t, &out); // checked when the hive was parsed
  return out;
}

// The quoted text itself when it needs no decoding, as a view into the hive's source. In
// `str(2):"abc"` the quotes are at 7 and 11, which leaves the 3 characters from 8. An escape, a
// non-ASCII byte, a hex form or data set in memory gives none.
std::optional<std::string_view> Value::plain_text() const {
  if (given || !(raw.starts_with("\"") || raw.starts_with("str(")))
    return std::nullopt;
  size_t open = raw.find('"');
  unsigned holds;
  size_t end = escaped_end(raw, open + 1, '"', holds);
  if (holds || end == std::string_view::npos)
    return std::nullopt;
  return raw.substr(open + 1, end - open - 1);
}

std::optional<Hive> parse(std::string text, std::string* why) {
  // Names and raw values point into this text, so it is put in its final place before the first
  // view is taken, and the hive shares ownership of it at the end.
  auto source = std::make_shared<Source>();
  source->text = std::move(text);
  Hive hive;
  auto fail = [&](size_t line_no, const char* cause) -> std::optional<Hive> {
    if (why)
      *why = "line " + std::to_string(line_no) + ": " + cause;
    return std::nullopt;
  };
  Lines lines(source->text, source->joined);
  size_t no = 0;
  std::string_view line;
  bool more;
  while ((more = lines.next(no, line)) && trim(line).empty()) {
  }
  // Nothing but blank lines is an empty hive without a header, not an error.
  if (!more)
    return hive;
  if (!line.starts_with(kSignature))
    return fail(no, "not a registry file");
  Tree tree;
  // Null until the first section, which is how the loop knows that a line still belongs to the
  // header.
  Key* current = nullptr;
  do {
    std::string_view l = line;
    if (l.starts_with("[")) {
      lines.header = false;
      unsigned holds;
      size_t close = escaped_end(l, 1, ']', holds);
      if (close == std::string_view::npos)
        return fail(no, "unterminated key name");
      // A doubled backslash is only the separator and walk_plain splits on it. Any other escape,
      // or non-ASCII text, has to be decoded first, and decoded paths split on a single backslash.
      if (holds & (kNonAscii | kOtherEscape)) {
        size_t pos = 1;
        current = tree.walk_decoded(*parse_escaped(l, pos, ']'));
      } else {
        current = tree.walk_plain(l.substr(1, close - 1));
      }
      // A path without parts names the root, which serialize() never writes, so its values would
      // be lost on the next save.
      if (current == &tree.root())
        return fail(no, "empty key name");
      std::string_view rest = trim(l.substr(close + 1));
      if (!rest.empty())
        current->stamp = std::string(rest);
      // In a do-while this jumps to the condition, which reads the next line.
      continue;
    }
    if (!current) {
      hive.header.emplace_back(line);
      continue;
    }
    std::string_view t = trim(l);
    // Comment lines after the first key are dropped and do not come back on a save, unlike '#'
    // lines, which are kept with their key.
    if (t.empty() || t.starts_with(";"))
      continue;
    if (t.starts_with("#")) {
      current->meta.push_back(Line{t, {}});
      continue;
    }
    Name name;
    size_t pos;
    if (t.starts_with("@")) {
      // '@' is the value without a name; name stays empty and write_value turns it back into '@'.
      pos = 1;
    } else if (t.starts_with("\"")) {
      unsigned holds;
      size_t end = escaped_end(t, 1, '"', holds);
      if (end == std::string_view::npos)
        return fail(no, "unterminated value name");
      // Here even an escaped backslash calls for decoding, as it is part of the name and not a
      // separator.
      if (holds) {
        pos = 1;
        name = Name::decoded(*parse_escaped(t, pos, '"'));
      } else {
        name = Name::plain(t.substr(1, end - 1));
        pos = end + 1;
      }
    } else {
      return fail(no, "neither a key nor a value");
    }
    if (pos >= t.size() || t[pos] != '=')
      return fail(no, "'=' expected after the value name");
    std::string_view raw = t.substr(pos + 1);
    uint32_t type;
    if (!parse_data(raw, type, nullptr))
      return fail(no, "value data not understood");
    tree.add_value(current, Value{std::move(name), type, raw, std::nullopt});
  } while (lines.next(no, line));
  hive.root = tree.take();
  // write_key puts an empty line before each section. Keeping those at the end of the header would
  // add one more with every load and save.
  while (!hive.header.empty() && trim(hive.header.back()).empty())
    hive.header.pop_back();
  hive.source = std::move(source);
  return hive;
}

// ---- Writing -------------------------------------------------------------------

namespace {

bool is_ascii_hex(char16_t u) { return u < 128 && hex_value(static_cast<char>(u)) >= 0; }
bool is_octal(char16_t u) { return u >= '0' && u <= '7'; }

// The reverse of parse_escaped: what is written here must read back to the same units. A backslash
// is always escaped, other printable characters only if listed in specials.
void escape(std::string& out, std::u16string_view s, std::string_view specials) {
  char buf[16];
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    char16_t next = i + 1 < s.size() ? s[i + 1] : 0;
    bool has_next = i + 1 < s.size();
    if (u >= 127) {
      // The parser takes up to four hex digits, so before a hex digit all four are written: U+00E9
      // then "a" becomes \x00e9a, while before "z" \xe9 is enough.
      std::snprintf(buf, sizeof buf, has_next && is_ascii_hex(next) ? "\\x%04x" : "\\x%x",
                    static_cast<unsigned>(u));
      out += buf;
    } else if (u < 32) {
      static constexpr char kLetters[] = "\0\0\0\0\0\0\0abtnvfr";
      if (u >= 7 && u <= 13) {
        out += '\\';
        out += kLetters[u];
      } else if (u == 27) {
        out += "\\e";
      } else {
        // Octal has the same trap with three digits: unit 1 before "2" is written \001, before a
        // letter just \1.
        std::snprintf(buf, sizeof buf, has_next && is_octal(next) ? "\\%03o" : "\\%o",
                      static_cast<unsigned>(u));
        out += buf;
      }
    } else {
      char c = static_cast<char>(u);
      if (c == '\\' || specials.find(c) != std::string_view::npos)
        out += '\\';
      out += c;
    }
  }
}

void write_value(std::string& out, const Value& v) {
  size_t line_start = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    out += '"';
    escape(out, v.name.units(), "\"");
    out += '"';
  }
  out += '=';
  const std::vector<uint8_t> d = v.data();
  bool text_type = v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz;
  // The quoted form implies a final NUL and whole units. Data with an odd length or without that
  // NUL goes out as hex instead, so its bytes survive the round trip.
  if (text_type && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
      d[d.size() - 2] == 0) {
    char buf[24];
    if (v.type != kRegSz) {
      std::snprintf(buf, sizeof buf, "str(%x):", v.type);
      out += buf;
    }
    std::u16string units;
    // Stops before the final NUL unit: of 41 00 00 00 only the first unit is written. NULs further
    // in are kept and escaped.
    for (size_t i = 0; i + 2 < d.size(); i += 2)
      units += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    out += '"';
    escape(out, units, "\"");
    out += "\"\n";
    return;
  }
  char buf[24];
  // A dword value of any other length falls through to the hex form, which can hold it.
  if (v.type == kRegDword && d.size() == 4) {
    std::snprintf(buf, sizeof buf, "dword:%08x\n",
                  static_cast<unsigned>(d[0] | (d[1] << 8) | (d[2] << 16)) |
                      (static_cast<unsigned>(d[3]) << 24));
    out += buf;
    return;
  }
  if (v.type == kRegBinary)
    out += "hex:";
  else {
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
  }
  size_t count = out.size() - line_start;
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
    count += 2;
    if (i + 1 < d.size()) {
      out += ',';
      // Three columns per byte after an indent of two: a continued line reaches 77 after 25 bytes
      // and breaks there. The break follows a comma, so the last byte is never followed by one.
      if (++count > 76) {
        out += "\\\n  ";
        count = 2;
      }
    }
  }
  out += '\n';
}

// A changed key gets the time of this save, in its stamp and its #time line.
void settle(Key& key, uint64_t now) {
  // Cleared so that a later save of the same hive does not stamp the key again.
  key.touched = false;
  key.stamp = std::to_string(now);
  char buf[40];
  // Seconds are moved to an earlier starting point and counted in ten-millionths, so a save one
  // second later gives a number larger by 10000000.
  uint64_t ft = (now + 11644473600ull) * 10000000ull;
  std::snprintf(buf, sizeof buf, "#time=%llx", static_cast<unsigned long long>(ft));
  std::vector<Line> meta;
  bool placed = false;
  for (auto& m : key.meta) {
    // The first #time line is replaced where it stands and further ones are dropped; a key without
    // one gets it after its other lines.
    if (m.text().starts_with("#time=")) {
      if (!placed)
        meta.push_back(Line{{}, buf});
      placed = true;
    } else {
      meta.push_back(std::move(m));
    }
  }
  if (!placed)
    meta.push_back(Line{{}, buf});
  key.meta = std::move(meta);
}

// Writes a key, then its children, depth first. One path buffer serves the whole walk: each call
// appends its own part and cuts it off again before returning.
void write_key(std::string& out, Key& key, std::string& path, uint64_t now) {
  size_t mark = path.size();
  if (!path.empty())
    path += "\\\\";
  escape(path, key.name.units(), "[]");
  if (key.touched)
    settle(key, now);
  // A key that holds nothing but children gets no section, as their paths create it again on
  // reading. An empty key without children is written, or it would vanish. A key touched in this
  // save has a #time line by now and so is written too.
  if (!key.values.empty() || !key.meta.empty() || key.children.empty()) {
    out += "\n[";
    out += path;
    out += ']';
    if (key.stamp) {
      out += ' ';
      out += *key.stamp;
    }
    out += '\n';
    for (const auto& m : key.meta) {
      out += m.text();
      out += '\n';
    }
    for (const auto& v : key.values)
      write_value(out, v);
  }
  for (auto& c : key.children)
    write_key(out, c, path, now);
  path.resize(mark);
}

} // namespace

// Takes the hive by reference and changes it: touched keys get their new stamp in memory as well,
// so that it matches the text returned. The root has no section of its own, only its children do.
std::string serialize(Hive& hive, uint64_t now_unix) {
  std::string out;
  for (const auto& h : hive.header) {
    out += h;
    out += '\n';
  }
  std::string path;
  for (auto& c : hive.root.children)
    write_key(out, c, path, now_unix);
  return out;
}

// A hive with no keys, only the header a new file starts with. Its first line is the signature
// parse() checks for; the machine flag picks the line that names the branch.
Hive empty_hive(bool machine) {
  Hive h;
  h.header = {std::string(kSignature),
              machine ? ";; All keys relative to \\\\Machine"
                      : ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000",
              "", "#arch=win64"};
  return h;
}

} // namespace platform::regtext
