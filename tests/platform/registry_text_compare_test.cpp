// The hive parser against the code it replaced (registry_text_reference.cpp):
// the same trees, lookups, enumeration, folding, errors and written text over
// the fixtures and over seeded random hives, damaged ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "fakes/subprocess.h"
#include "platform/linux/registry_text.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_text_reference.h"

namespace fs = std::filesystem;
namespace rt = platform::regtext;
using namespace std::string_view_literals;

namespace {

const std::string kFixtures = std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/";

std::string show(const std::u16string& s) { return platform::utf16_to_utf8_lossy(s); }

// ASCII letters with their case flipped at random: the same name to the registry.
std::string recase(std::string s, std::mt19937& rng) {
  for (char& c : s)
    if (((c | 32) >= 'a' && (c | 32) <= 'z') && rng() % 2)
      c ^= 32;
  return s;
}

// The first difference between the old and the new tree, "" when none.
std::string diff(const regref::Key& a, const rt::Key& b, const std::string& at) {
  if (a.name != b.name.units())
    return at + ": name " + show(b.name.units());
  if (a.stamp != b.stamp)
    return at + ": stamp";
  if (a.meta.size() != b.meta.size())
    return at + ": meta count";
  for (size_t i = 0; i < a.meta.size(); ++i)
    if (a.meta[i] != b.meta[i].text())
      return at + ": meta " + a.meta[i];
  if (a.values.size() != b.values.size())
    return at + ": value count";
  for (size_t i = 0; i < a.values.size(); ++i) {
    const regref::Value& va = a.values[i];
    const rt::Value& vb = b.values[i];
    if (va.name != vb.name.units() || va.type != vb.type || va.data != vb.data())
      return at + ": value " + show(va.name);
    // Found by its folded name, and by that of the other spelling.
    if (b.value(rt::Folded::units(va.folded)) != &vb || b.value(va.name) != &vb)
      return at + ": lookup of value " + show(va.name);
  }
  if (a.children.size() != b.children.size())
    return at + ": child count";
  for (size_t i = 0; i < a.children.size(); ++i) {
    const auto& ca = a.children[i];
    std::string where = at + "\\" + show(ca.name);
    if (b.child(ca.folded) != &b.children[i])
      return where + ": lookup";
    if (auto d = diff(ca, b.children[i], where); !d.empty())
      return d;
  }
  return "";
}

// The old lookup of a caller's path and value name.
const regref::Key* old_find(const regref::Key* k, const std::string& path) {
  for (auto& part : rt::split_path(path))
    if (!(k = k->child(regref::fold(part))))
      return nullptr;
  return k;
}

// Every key of the old tree, with its path as UTF-8 (names that are no valid
// UTF-16 cannot be asked for by a caller's UTF-8 path).
void each_key(const regref::Key& k, const std::string& path,
              std::vector<std::pair<std::string, const regref::Key*>>& out) {
  for (const auto& c : k.children) {
    auto name = platform::utf16_to_utf8_strict(c.name);
    if (!name)
      continue;
    std::string p = path.empty() ? *name : path + "\\" + *name;
    out.emplace_back(p, &c);
    each_key(c, p, out);
  }
}

// A value read as text: the text types, their UTF-16 with trailing NULs
// dropped, a REG_MULTI_SZ's NULs as line feeds.
std::optional<std::string> as_text(const regref::Value* v) {
  if (!v || (v->type != platform::kRegSz && v->type != platform::kRegExpandSz &&
             v->type != platform::kRegMultiSz))
    return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i + 1 < v->data.size(); i += 2)
    units += static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
  while (!units.empty() && units.back() == 0)
    units.pop_back();
  if (v->type == platform::kRegMultiSz)
    std::replace(units.begin(), units.end(), u'\0', u'\n');
  return platform::utf16_to_utf8_lossy(units);
}

// The registry calls over the text as user.reg answer what the old tree says.
void compare_calls(const std::string& root, const std::string& text,
                   const std::optional<regref::Hive>& old, std::mt19937& rng) {
  // A folder per text: a file rewritten within the clock's tick could pass for the cached one.
  static int texts = 0;
  std::string dir = root + "/" + std::to_string(++texts);
  platform::set_system_root_override(dir);
  fake::write_file(dir + "/user.reg", text);
  auto top = platform::reg_open_key(platform::RegRoot::CurrentUser, "", platform::kRegRead);
  if (!old) {
    ASSERT_EQ(top.error.code, platform::kRegErrBadHive);
    return;
  }
  ASSERT_TRUE(top.ok()) << top.error.text;
  std::vector<std::pair<std::string, const regref::Key*>> keys{{"", &old->root}};
  each_key(old->root, "", keys);
  for (const auto& [path, want] : keys) {
    std::string asked = recase(path, rng);
    ASSERT_EQ(old_find(&old->root, asked), want) << asked;
    auto key = platform::reg_open_key(platform::RegRoot::CurrentUser, asked, platform::kRegRead);
    ASSERT_TRUE(key.ok()) << asked << ": " << key.error.text;
    for (uint32_t i = 0; i <= want->children.size(); ++i) {
      auto e = platform::reg_enum_key(*key.value, i);
      if (i == want->children.size()) {
        EXPECT_EQ(e.code, platform::kRegErrNoMoreItems) << asked;
        break;
      }
      ASSERT_EQ(e.code, 0u) << asked << " #" << i;
      EXPECT_EQ(e.name, want->children[i].name) << asked << " #" << i;
      size_t units = want->children[i].name.size();
      EXPECT_EQ(platform::reg_enum_key(*key.value, i, units).code, platform::kRegErrMoreData);
    }
    std::vector<std::string> names{"", "Missing", "NAME", "i-d", "size", "caf\xC3\xA9"};
    for (const auto& v : want->values)
      names.push_back(platform::utf16_to_utf8_lossy(v.name));
    for (const auto& n : names) {
      std::string asked_name = recase(n, rng);
      const regref::Value* v = want->value(platform::utf8_to_utf16_lossy(asked_name));
      auto got = platform::reg_query_value(*key.value, asked_name);
      ASSERT_EQ(got.ok(), v != nullptr) << asked << " / " << asked_name;
      if (v) {
        EXPECT_EQ(got.value->type, v->type) << asked << " / " << asked_name;
        EXPECT_EQ(got.value->data, v->data) << asked << " / " << asked_name;
      }
      EXPECT_EQ(platform::reg_read_text(*key.value, asked_name), as_text(v))
          << asked << " / " << asked_name;
    }
    for (const char* absent : {"\\nothing here", "\\\xC4\xB1\\x"})
      EXPECT_EQ(platform::reg_open_key(platform::RegRoot::CurrentUser, asked + absent,
                                       platform::kRegRead)
                    .ok(),
                old_find(&old->root, asked + absent) != nullptr);
  }
}

// Parses with both, compares, then changes both alike and compares what they write.
void compare_text(const std::string& label, const std::string& text, const std::string& root,
                  std::mt19937& rng) {
  SCOPED_TRACE(label);
  std::string why_old = "-", why_new = "-";
  auto old = regref::parse(text, &why_old);
  auto now = rt::parse(text, &why_new);
  ASSERT_EQ(old.has_value(), now.has_value()) << why_old << " | " << why_new;
  EXPECT_EQ(why_old, why_new);
  compare_calls(root, text, old, rng);
  if (!old)
    return;
  ASSERT_EQ(old->header, now->header);
  ASSERT_EQ(diff(old->root, now->root, ""), "");
  EXPECT_EQ(regref::serialize(*old, 1800000000), rt::serialize(*now, 1800000000));
  // Writes over a parsed hive: the touched keys get the new stamp and #time line.
  const std::u16string names[] = {u"Name", u"nAME", u"\u0131-d", u"new", u""};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::u16string> path;
    for (int d = 0, n = 1 + rng() % 3; d < n; ++d)
      path.push_back(d == 0 && rng() % 2 && !old->root.children.empty()
                         ? old->root.children[rng() % old->root.children.size()].name
                         : std::u16string(names[rng() % std::size(names)]));
    regref::Key* ka = &old->root;
    rt::Key* kb = &now->root;
    for (const auto& p : path) {
      ka = &ka->child_or_add(p);
      kb = &kb->child_or_add(p);
    }
    const auto& name = names[rng() % std::size(names)];
    std::vector<uint8_t> data(rng() % 40, static_cast<uint8_t>(rng()));
    uint32_t type = rng() % 2 ? platform::kRegBinary : platform::kRegSz;
    ka->set(name, type, data);
    kb->set(name, type, data);
    ka->touched = kb->touched = true;
  }
  ASSERT_EQ(diff(old->root, now->root, ""), "");
  EXPECT_EQ(regref::serialize(*old, 1800000001), rt::serialize(*now, 1800000001));
}

// ---- Random hives ------------------------------------------------------------

template <class T, size_t N> std::string pick(const T (&pool)[N], std::mt19937& rng) {
  return std::string(pool[rng() % N]);
}

// Names as they stand in the file: cases of one name, escapes, UTF-8 and
// broken UTF-8, names that fold onto ASCII ones (U+0131 is 'I', U+017F 'S'),
// an escaped backslash, which is a separator.
constexpr const char* kKeyNames[] = {
    "Software",  "SOFTWARE",        "software",   "Valve",       "vALVE",      "Steam",
    "Uninstall", "{100001-APP}",    "zz RAGE MP", "\xD0\x9F\xD1\x80\xD0\xBE", "\xD0\xBF\xD0\xA0\xD0\xBE",
    "caf\\xe9",  "CAF\\xc9",        "a\\x5cb",    "x\\]y",       "tab\\tname", "\\x131-D",
    "\xC4\xB1-d", "I-D",            "\xFF\xFE",   "\xED\xA0\x80", "\xC5\xBFize", "SIZE",
    "[br",       "sp ace",          "\\x41pps",   "apps",        "\\101x",     "\\xd800",
    "q\\\"",     "a b",             "Z",          "z",           "_",          "\xC3\x89t\xC3\xA9",
};
constexpr const char* kValueNames[] = {
    "@",         "\"\"",       "\"Name\"",     "\"NAME\"",          "\"name\"",
    "\"DisplayName\"", "\"In\\\\Loc\"", "\"q\\\"uote\"", "\"\xC4\xB1-d\"", "\"I-D\"",
    "\"caf\\xe9\"", "\"CAF\xC3\x89\"", "\"\\x131-d\"", "\"\xFF\"",   "\"tab\\there\"",
    "\"\xC5\xBFize\"", "\"SIZE\"", "\"\\xd800\"",  "\"\\e\\a\\v\"",     "\"ends in \\\\\"",
};
constexpr std::string_view kData[] = {
    "\"plain text\"",
    "\"raw NULs\0\0\""sv,
    "str(7):\"one\0two\0\0\"   "sv,
    "str(2):\"%TEMP%\"",
    "\"\"",
    "\"C:\\\\Games\\\\\\\"GTA\\\" tab\\there\\nline\"",
    "\"caf\\xe9 \\x418\\x433\\x440\"",
    "\"oct \\101\\0end \\1234\"",
    "\"raw \xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\"",
    "\"bad \xFF\xC3 utf\"",
    "\"\\xd800 lone \\xdc00\"",
    "\"\\x \\q \\[\\] \\\xC3\xA9\"",
    "str(2):\"%SystemRoot%\\\\system32\"",
    "str(7):\"first\\0second\\0\"",
    "str(1):\"x\"   ",
    "str(ffffffff):\"big\"",
    "dword:0000002a",
    "dword:\t0a ",
    "dword:ffffffff",
    "hex:00,01,ff",
    "hex:",
    "hex: 1 , 2,",
    "hex(b):01,00,00,00,00,00,00,00",
    "hex(7):61,00,00,00,\\\n  62,00,00,00,00,00",
    "hex:01, 02 ,\\\r\n  03\r",
    "hex(2):41,00,\\\n  \\\n  42,00,00,00",
    "hex(0):",
    // Not understood: the hive is refused.
    "dword:123456789",
    "hex:1,,2",
    "hex:123",
    "\"unterminated",
    "\"x\" trailing",
    "str(zz):\"x\"",
    "hex(1)01",
    "weird",
};
constexpr size_t kBadData = 8; // the last ones
constexpr const char* kOtherLines[] = {
    "#time=1da1a2b3c4d5e6f", "#class=\"x\"", ";; comment", "", "  \t", "#time=2", "  #link",
};
// Header lines the parser does not read: they come back as they stand.
constexpr const char* kHeaderLines[] = {
    ";; ends in \\", "#x=hex:01,\\", "junk\r", "@=hex:00,\\\r", "  \t", "\\", "\"a\"=\"b\"",
};
constexpr const char* kStamps[] = {"", " 1700000000", " 1700000001 ", "\t17\r", " junk words"};
constexpr const char* kEnds[] = {"\n", "\n", "\n", "\r\n", "\r\r\n"};

std::string random_hive(std::mt19937& rng) {
  std::string out;
  auto end = [&] { out += kEnds[rng() % std::size(kEnds)]; };
  switch (rng() % 20) {
  case 0:
    return rng() % 2 ? "" : "\n  \n\r\n";
  case 1:
    out += "REGEDIT4";
    break;
  case 2:
    out += "\n WINE REGISTRY Version 2";
    break;
  default:
    out += rng() % 5 ? "" : "\n\n";
    out += "WINE REGISTRY Version 2";
    end();
    out += ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000";
  }
  end();
  end();
  out += "#arch=win64";
  end();
  for (int h = 0, lines = rng() % 3; h < lines; ++h) {
    out += pick(kHeaderLines, rng);
    end();
  }
  for (int s = 0, sections = rng() % 25; s < sections; ++s) {
    end();
    std::string path = rng() % 10 ? "" : "\\\\";
    for (int d = 0, depth = 1 + rng() % 4; d < depth; ++d) {
      if (d)
        path += rng() % 15 ? "\\\\" : "\\\\\\\\";
      path += pick(kKeyNames, rng);
    }
    switch (rng() % 60) {
    case 0:
      path = "";
      break;
    case 1:
      path = "\\\\\\\\";
      break;
    case 2:
      path += "\\";
      break;
    }
    out += "[" + path + (rng() % 80 ? "]" : "") + kStamps[rng() % std::size(kStamps)];
    end();
    for (int v = 0, values = rng() % 8; v < values; ++v) {
      if (rng() % 4 == 0) {
        out += pick(kOtherLines, rng);
      } else {
        size_t data = rng() % std::size(kData);
        if (data >= std::size(kData) - kBadData && rng() % 6)
          data %= std::size(kData) - kBadData;
        out += std::string(rng() % 8 ? "" : "  ") + pick(kValueNames, rng) + "=";
        out += kData[data];
      }
      end();
    }
  }
  // Some damage: a byte changed or dropped anywhere.
  if (!out.empty() && rng() % 6 == 0) {
    size_t at = rng() % out.size();
    if (rng() % 2)
      out[at] = "\"[]\\=@#;x\n"[rng() % 10];
    else
      out.erase(at, 1);
  }
  return out;
}

// The sections of a good hive, each a key named again in other cases,
// with values named again, continued hex lists and CR line ends.
std::vector<std::string> random_sections(std::mt19937& rng, int count) {
  std::vector<std::string> out;
  for (int s = 0; s < count; ++s) {
    std::string path;
    for (int d = 0, depth = 1 + rng() % 4; d < depth; ++d)
      path += (d ? "\\\\" : "") + recase(pick(kKeyNames, rng), rng);
    std::string section = "[" + path + "]" + kStamps[rng() % std::size(kStamps)];
    section += kEnds[rng() % std::size(kEnds)];
    for (int v = 0, values = rng() % 5; v < values; ++v) {
      if (rng() % 5 == 0)
        section += pick(kOtherLines, rng);
      else
        section += recase(pick(kValueNames, rng), rng) + "=" +
                   std::string(kData[rng() % (std::size(kData) - kBadData)]);
      section += kEnds[rng() % std::size(kEnds)];
    }
    out.push_back(std::move(section));
  }
  return out;
}

struct RegistryTextCompare : ::testing::Test {
  std::string root = fake::make_temp_dir();
  void TearDown() override {
    platform::set_system_root_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(RegistryTextCompare, FixturesAnswerAsBefore) {
  std::mt19937 rng(7);
  for (const char* f : {"registry/user.reg", "detect/user.reg", "detect/system.reg"})
    compare_text(f, fake::read_file(kFixtures + f), root, rng);
}

TEST_F(RegistryTextCompare, SeededRandomHivesAnswerAsBefore) {
  int parsed = 0, refused = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    std::string text = random_hive(rng);
    (regref::parse(text) ? parsed : refused)++;
    compare_text("seed " + std::to_string(seed), text, root, rng);
    if (HasFatalFailure())
      return;
  }
  // Both kinds are well represented.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 40);
}

} // namespace

namespace {

// The same sections in file order, sorted, reversed and shuffled: each order
// gives the tree the old parser gave it (the first spelling of a name, the
// last data of a value, stamps and '#' lines as they come).
TEST_F(RegistryTextCompare, SectionsInAnyOrderAnswerAsBefore) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> sections = random_sections(rng, 150);
    for (int order = 0; order < 4; ++order) {
      std::vector<std::string> s = sections;
      if (order == 1)
        std::sort(s.begin(), s.end());
      else if (order == 2)
        std::sort(s.rbegin(), s.rend());
      else if (order == 3)
        std::shuffle(s.begin(), s.end(), rng);
      std::string text = "WINE REGISTRY Version 2\r\n;; x\\\n\n";
      for (const auto& section : s)
        text += "\n" + section;
      compare_text("seed " + std::to_string(seed) + " order " + std::to_string(order), text, root,
                   rng);
      if (HasFatalFailure())
        return;
    }
  }
}

// What stands before the first key is written back as it was read, however
// often the hive is rewritten: no CR or backslash lost, nothing joined to
// the key below it.
TEST(RegistryText, HeaderComesBackByteForByte) {
  const std::string headers[] = {
      "WINE REGISTRY Version 2\n",
      "WINE REGISTRY Version 2\r\n;; All keys\r\n\r\n#arch=win64\r\n",
      "WINE REGISTRY Version 2\n;; ends in \\\n",
      "WINE REGISTRY Version 2\n#x=hex:01,\\\n",
      "WINE REGISTRY Version 2\n@=hex:00,\\\r\n",
      "WINE REGISTRY Version 2\r\r\n junk \x01\xFF\r\r\n\\\n",
  };
  for (const auto& header : headers) {
    SCOPED_TRACE(header);
    std::string text = header + "\n[Software\\\\A] 1700000000\n\"v\"=dword:00000001\n";
    for (int rewrite = 0; rewrite < 3; ++rewrite) {
      auto hive = rt::parse(text);
      ASSERT_TRUE(hive);
      ASSERT_TRUE(hive->root.child(u"SOFTWARE") && hive->root.child(u"SOFTWARE")->child(u"A"));
      text = rt::serialize(*hive, 1800000000);
      EXPECT_EQ(text.substr(0, header.size()), header) << "rewrite " << rewrite;
    }
  }
}

} // namespace
