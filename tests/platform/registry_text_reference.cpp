// The hive text code as it was before keys became ranges of the file's
// text: the reference the faster parser is compared with, answer by answer.
#include <clocale>
#include <cstdio>
#include <cwctype>

#include <algorithm>
#include <deque>
#include <locale.h>

#include "base/text.h"
#include "platform/registry.h"
#include "platform/registry_text_reference.h"


namespace regref {

using namespace platform;

namespace {

// Appends one code point as UTF-16. Values below 0x10000 go in as they are, lone surrogates
// included, so broken names survive; higher ones become a pair: U+1F600 leaves 0xF600, giving D83D
// DE00.
void put_utf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

// Created once on first use and kept for the life of the process. If the locale can't be had this
// stays null, and upcase then folds ASCII letters only.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char16_t upcase(char16_t u) {
  if (u < 0x80)
    return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
  // Surrogates pass through untouched, so letters outside the BMP keep their case and match only
  // when spelled alike.
  if (u >= 0xD800 && u <= 0xDFFF)
    return u;
  locale_t loc = utf8_locale();
  if (!loc)
    return u;
  wint_t up = towupper_l(static_cast<wint_t>(u), loc);
  // Names compare unit by unit: an upper case outside the BMP is not a match.
  return up < 0x10000 && !(up >= 0xD800 && up <= 0xDFFF) ? static_cast<char16_t>(up) : u;
}

// Binary search that relies on children being sorted by folded name, compared unit by unit. On a
// miss it gives the place where the name belongs, which child_or_add uses to insert.
template <class C> auto find_sorted(C& children, std::u16string_view folded) {
  return std::lower_bound(children.begin(), children.end(), folded,
                          [](const Key& k, std::u16string_view f) { return k.folded < f; });
}

} // namespace

// Folds each unit by itself, so the length never changes. A non-ASCII unit may land on an ASCII
// one: U+0131 becomes 'I'.
std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& u : out)
    u = upcase(u);
  return out;
}

// Expects a name already passed through fold; a raw name with small letters would miss.
// child_or_add and value take the raw name and fold it themselves.
Key* Key::child(std::u16string_view f) {
  auto it = find_sorted(children, f);
  return it != children.end() && it->folded == f ? &*it : nullptr;
}

const Key* Key::child(std::u16string_view f) const {
  auto it = find_sorted(children, f);
  return it != children.end() && it->folded == f ? &*it : nullptr;
}

// An existing key is returned with the spelling it was first given; only a new one takes the
// caller's. Inserting at the search position keeps the order that find_sorted needs.
Key& Key::child_or_add(std::u16string_view name) {
  std::u16string f = fold(name);
  auto it = find_sorted(children, f);
  if (it != children.end() && it->folded == f)
    return *it;
  Key k;
  k.name = std::u16string(name);
  k.folded = std::move(f);
  return *children.insert(it, std::move(k));
}

// Values stay in the order they were added, hence the linear search. set goes through here first,
// so it adds no second value whose name folds the same.
Value* Key::value(std::u16string_view name) {
  std::u16string f = fold(name);
  for (auto& v : values)
    if (v.folded == f)
      return &v;
  return nullptr;
}

// A second write replaces type and data but leaves the value's place and first spelling alone. It
// doesn't mark the key as touched: parsing uses it too, and a caller that wants a new stamp must
// set that flag.
void Key::set(std::u16string_view name, uint32_t type, std::vector<uint8_t> data) {
  if (Value* old = value(name)) {
    old->type = type;
    old->data = std::move(data);
    return;
  }
  values.push_back(Value{std::u16string(name), fold(name), type, std::move(data)});
}

const Value* Key::value(std::u16string_view name) const {
  return const_cast<Key*>(this)->value(name);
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
    // A backslash as the last character has nothing to escape, so the text counts as unterminated.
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
      // Takes at most four hex digits, so a unit always fits: "\x418" is U+0418. With no digit at
      // all the 'x' stands for itself.
      while (n < 4 && pos < line.size() && hex_value(line[pos]) >= 0)
        v = v * 16 + static_cast<uint32_t>(hex_value(line[pos++])), ++n;
      out += n ? static_cast<char16_t>(v) : u'x';
      break;
    }
    default:
      if (c >= '0' && c <= '7') {
        uint32_t v = static_cast<uint32_t>(c - '0');
        // Up to three octal digits, the first already read: "\1234" is "\123", an 'S', followed by
        // a plain '4'. Three digits can reach 0x1FF, which is kept as one unit and not cut to a
        // byte.
        for (int n = 1; n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n)
          v = v * 8 + static_cast<uint32_t>(line[pos++] - '0');
        out += static_cast<char16_t>(v);
      } else {
        // "\\", "\"", "\[" , "\]" and any other escaped character stand for themselves.
        size_t len;
        // Steps back onto the escaped character so that one of several UTF-8 bytes is decoded
        // whole, not by its first byte.
        --pos;
        put_utf16(out, brenvo::utf8_decode_at(line, pos, len));
        pos += len;
      }
    }
  }
  return std::nullopt;
}

// The end also drops a CR (a "\r\r\n" line end); one in front stays and fails
// the line, as it always has.
std::string_view trim(std::string_view s) { return brenvo::trim_back(brenvo::trim(s), " \t\r"); }

// Low byte first, with a NUL unit added that the file doesn't spell out: "A" becomes 41 00 00 00
// and an empty text two zero bytes. write_value takes the same unit off again.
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

// Appends to out and may leave part of the list there on failure; the caller then gives up the
// whole hive. An empty list is valid, and a byte may have one digit: " 1 , 2," gives 01 02.
bool parse_hex_list(std::string_view s, std::vector<uint8_t>& out) {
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
    if (tok.size() > 2)
      return false;
    int v = 0;
    for (char c : tok) {
      int d = hex_value(c);
      if (d < 0)
        return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(v));
    if (comma == std::string_view::npos)
      break;
    s = trim(s.substr(comma + 1));
  }
  return true;
}

// Parses the part after "=" of a value line.
bool parse_data(std::string_view s, Value& v) {
  size_t pos = 0;
  // Needs pos just after the opening quote. Only blanks may follow the closing one, so "x" with a
  // word behind it is refused.
  auto quoted = [&](uint32_t type) {
    auto text = parse_escaped(s, pos, '"');
    if (!text || !trim(s.substr(pos)).empty())
      return false;
    v.type = type;
    v.data = text_data(*text);
    return true;
  };
  // Reads the hex type between start and ')' and leaves pos after the "):". One to eight digits
  // are allowed, which is as much as 32 bits hold: "str(ffffffff):" still passes.
  auto type_in_parens = [&](size_t start, uint32_t& type) {
    size_t close = s.find(')', start);
    if (close == std::string_view::npos || close == start || close - start > 8)
      return false;
    uint32_t t = 0;
    for (size_t i = start; i < close; ++i) {
      int d = hex_value(s[i]);
      if (d < 0)
        return false;
      t = t * 16 + static_cast<uint32_t>(d);
    }
    if (close + 1 >= s.size() || s[close + 1] != ':')
      return false;
    type = t;
    pos = close + 2;
    return true;
  };
  if (s.starts_with("\"")) {
    pos = 1;
    return quoted(kRegSz);
  }
  if (s.starts_with("str(")) {
    uint32_t type;
    if (!type_in_parens(4, type) || pos >= s.size() || s[pos] != '"')
      return false;
    ++pos;
    return quoted(type);
  }
  // The digits are hex and stored low byte first: dword:0000002a is 42, kept as 2a 00 00 00. A
  // ninth digit would overflow and is refused.
  if (s.starts_with("dword:")) {
    std::string_view digits = trim(s.substr(6));
    if (digits.empty() || digits.size() > 8)
      return false;
    uint32_t d = 0;
    for (char c : digits) {
      int h = hex_value(c);
      if (h < 0)
        return false;
      d = d * 16 + static_cast<uint32_t>(h);
    }
    v.type = kRegDword;
    v.data = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
              static_cast<uint8_t>(d >> 24)};
    return true;
  }
  if (s.starts_with("hex:")) {
    v.type = kRegBinary;
    return parse_hex_list(s.substr(4), v.data);
  }
  if (s.starts_with("hex(")) {
    uint32_t type;
    if (!type_in_parens(4, type))
      return false;
    v.type = type;
    return parse_hex_list(s.substr(pos), v.data);
  }
  return false;
}

} // namespace

// Works in two passes: first the text is cut into numbered lines, then those lines build the tree.
// One bad line after the signature fails the entire hive, and why, which may be null, is written
// only then.
std::optional<Hive> parse(std::string_view text, std::string* why) {
  Hive hive;
  auto fail = [&](size_t line_no, const char* cause) -> std::optional<Hive> {
    if (why)
      *why = "line " + std::to_string(line_no) + ": " + cause;
    return std::nullopt;
  };
  // Lines, with '\'-continued hex lists joined (only those are copied).
  std::vector<std::pair<size_t, std::string_view>> lines;
  // The views in lines point into these strings, so they must not move as more are added. A deque
  // keeps its elements in place when it grows at the end; a vector would not.
  std::deque<std::string> joined;
  {
    size_t start = 0, no = 0;
    std::optional<std::string> pending;
    size_t pending_no = 0;
    bool header = true;
    // Also asked of the joined text, which still starts with the first line and holds its "=hex";
    // a following line therefore needs only its own trailing backslash to carry on.
    auto continues = [](std::string_view l) {
      return !l.empty() && l.back() == '\\' && l.front() != '[' &&
             l.find("=hex") != std::string_view::npos;
    };
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view raw = text.substr(start, end - start);
      // The header keeps this form, with its CR; lines from the first key on use raw, which has
      // lost one.
      std::string_view whole = raw;
      ++no;
      if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
      start = end + 1;
      // The header, up to the first key, is kept as it stands.
      if (header && !raw.starts_with("[")) {
        lines.emplace_back(no, whole);
        continue;
      }
      header = false;
      if (pending) {
        *pending += trim(raw);
      } else if (continues(raw)) {
        pending = std::string(raw);
        pending_no = no;
      } else {
        lines.emplace_back(no, raw);
        continue;
      }
      if (continues(*pending)) {
        pending->pop_back();
        continue;
      }
      lines.emplace_back(pending_no, joined.emplace_back(std::move(*pending)));
      pending.reset();
    }
    // The text ended while a list was still open. Its backslash is already gone, so what was
    // gathered is parsed as an ordinary line.
    if (pending)
      lines.emplace_back(pending_no, joined.emplace_back(std::move(*pending)));
  }
  // An empty or blank file is a valid hive without keys, not an error. Returning here also
  // guarantees that the skip below stops at a real line.
  bool blank =
      std::all_of(lines.begin(), lines.end(), [](const auto& l) { return trim(l.second).empty(); });
  if (blank)
    return hive;
  size_t i = 0;
  while (i < lines.size() && trim(lines[i].second).empty())
    ++i;
  if (!lines[i].second.starts_with(kSignature))
    return fail(lines[i].first, "not a registry file");
  // Null until the first key line; lines met before that, the signature among them, go to the
  // header.
  Key* current = nullptr;
  for (; i < lines.size(); ++i) {
    const auto& [no, line] = lines[i];
    std::string_view l = line;
    if (l.starts_with("[")) {
      size_t pos = 1;
      auto path = parse_escaped(l, pos, ']');
      if (!path)
        return fail(no, "unterminated key name");
      current = &hive.root;
      size_t start = 0;
      // Splits after unescaping, so a doubled backslash and "\x5c" both separate keys. Empty parts
      // are skipped. A path named before leads to the same key, so repeated sections merge into
      // it.
      while (start <= path->size()) {
        size_t end = path->find(u'\\', start);
        if (end == std::u16string::npos)
          end = path->size();
        if (end > start)
          current = &current->child_or_add(std::u16string_view(*path).substr(start, end - start));
        start = end + 1;
      }
      // Nothing but separators was named. The root can't be a section, as serialize writes only
      // what is below it.
      if (current == &hive.root)
        return fail(no, "empty key name");
      std::string_view rest = trim(l.substr(pos));
      // A repeated section without a stamp leaves the earlier stamp standing.
      if (!rest.empty())
        current->stamp = std::string(rest);
      continue;
    }
    if (!current) {
      hive.header.emplace_back(line);
      continue;
    }
    std::string_view t = trim(l);
    // Below the first key, blank lines and comments are dropped and won't be written back; '#'
    // lines are kept with their key.
    if (t.empty() || t.starts_with(";"))
      continue;
    if (t.starts_with("#")) {
      current->meta.emplace_back(t);
      continue;
    }
    Value v;
    size_t pos;
    // '@' leaves the name empty, the same value that a quoted empty name gives; both are written
    // back as '@'.
    if (t.starts_with("@")) {
      pos = 1;
    } else if (t.starts_with("\"")) {
      pos = 1;
      auto name = parse_escaped(t, pos, '"');
      if (!name)
        return fail(no, "unterminated value name");
      v.name = std::move(*name);
    } else {
      return fail(no, "neither a key nor a value");
    }
    if (pos >= t.size() || t[pos] != '=')
      return fail(no, "'=' expected after the value name");
    if (!parse_data(t.substr(pos + 1), v))
      return fail(no, "value data not understood");
    current->set(v.name, v.type, std::move(v.data));
  }
  // write_key puts a blank line before each section. Keeping those read here would add one more at
  // every rewrite.
  while (!hive.header.empty() && trim(hive.header.back()).empty())
    hive.header.pop_back();
  return hive;
}

// ---- Writing -------------------------------------------------------------------

namespace {

bool is_ascii_hex(char16_t u) { return u < 128 && hex_value(static_cast<char>(u)) >= 0; }
bool is_octal(char16_t u) { return u >= '0' && u <= '7'; }

void escape(std::string& out, std::u16string_view s, std::string_view specials) {
  char buf[16];
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    char16_t next = i + 1 < s.size() ? s[i + 1] : 0;
    bool has_next = i + 1 < s.size();
    // The parser takes up to four hex digits, so a hex digit behind the escape forces the padded
    // form: U+00E9 before 'a' is written "\x00e9a", since "\xe9a" would read back as U+0E9A.
    if (u >= 127) {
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
        // The same care for octal: unit 1 before '2' is written "\0012", as "\12" would read back
        // as a line feed.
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
    escape(out, v.name, "\"");
    out += '"';
  }
  out += '=';
  const auto& d = v.data;
  bool text_type = v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz;
  // The quoted form is used only when the data is whole units ending in a NUL, because reading
  // adds that NUL again. Other text data goes out as hex so that no byte is gained or lost.
  if (text_type && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
      d[d.size() - 2] == 0) {
    char buf[24];
    if (v.type != kRegSz) {
      std::snprintf(buf, sizeof buf, "str(%x):", v.type);
      out += buf;
    }
    std::u16string units;
    for (size_t i = 0; i + 2 < d.size(); i += 2)
      units += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    out += '"';
    escape(out, units, "\"");
    out += "\"\n";
    return;
  }
  char buf[24];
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
  // Width of the line so far, name and prefix included. With "v"=hex: that is 8, and each byte
  // with its comma adds 3, so the first line breaks after 23 bytes (77) and later ones, starting
  // at 2, after 25.
  size_t count = out.size() - line_start;
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
    count += 2;
    if (i + 1 < d.size()) {
      out += ',';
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
  key.touched = false;
  key.stamp = std::to_string(now);
  char buf[40];
  // Seconds since 1970 turned into 100 ns ticks since 1601, the form of a Windows file time.
  uint64_t ft = (now + 11644473600ull) * 10000000ull;
  std::snprintf(buf, sizeof buf, "#time=%llx", static_cast<unsigned long long>(ft));
  std::vector<std::string> meta;
  bool placed = false;
  for (auto& m : key.meta) {
    if (m.starts_with("#time=")) {
      // The new line takes the place of the first #time line and further ones are dropped; with
      // none present it goes to the end. Other lines keep their order.
      if (!placed)
        meta.emplace_back(buf);
      placed = true;
    } else {
      meta.push_back(std::move(m));
    }
  }
  if (!placed)
    meta.emplace_back(buf);
  key.meta = std::move(meta);
}

// path holds the escaped names of the parents and is shared by the whole walk. It is cut back to
// mark at the end so that the next sibling starts from the same prefix.
void write_key(std::string& out, Key& key, std::string& path, uint64_t now) {
  size_t mark = path.size();
  if (!path.empty())
    path += "\\\\";
  escape(path, key.name, "[]");
  if (key.touched)
    settle(key, now);
  // A key that has only children gets no section, since their paths bring it back on reading; its
  // stamp alone doesn't count. A childless key needs one to exist at all. settle runs first and
  // adds a #time line, so a touched key is always written.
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
      out += m;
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

// Keys come out depth first in folded order, whatever order they were read in. The hive isn't
// const because touched keys are stamped and cleared on the way; a second call without changes
// writes the same text.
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

// Gives a header that parse accepts once serialized and followed by keys. The blank entry survives
// a reading because it isn't the last one.
Hive empty_hive(bool machine) {
  Hive h;
  h.header = {std::string(kSignature),
              machine ? ";; All keys relative to \\\\Machine"
                      : ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000",
              "", "#arch=win64"};
  return h;
}

} // namespace regref
