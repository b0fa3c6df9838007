// The level scan and the readers built on it give what the former
// byte-by-byte versions gave: those are kept here, unchanged, as the
// reference, and both run over the fixtures and over seeded random logs.
#include "core/services/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/text.h"
#include "fakes/temp_folders.h"
#include "platform/files.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;

// ---- The former code ------------------------------------------------------

namespace former {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool word_at(std::string_view line, size_t i, std::string_view word) {
  if (line.size() - i < word.size())
    return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (upper(line[i + k]) != word[k])
      return false;
  return true;
}

struct KeywordStarts {
  bool all[256] = {};
  bool counted[256] = {};
  KeywordStarts() {
    for (char c : std::string_view("EFCWefcw"))
      all[static_cast<unsigned char>(c)] = counted[static_cast<unsigned char>(c)] = true;
    for (char c : std::string_view("DIdi"))
      all[static_cast<unsigned char>(c)] = true;
  }
};
const KeywordStarts kStarts;

constexpr size_t kMarkerReach = 9;

struct Marks {
  bool error = false, warn = false, debug = false, info = false;
};

template <bool kAll> void scan_marks(std::string_view text, size_t from, size_t to, Marks& m) {
  const bool* starts = kAll ? kStarts.all : kStarts.counted;
  bool warn = m.warn, debug = m.debug, info = m.info;
  const size_t n = text.size();
  for (size_t i = from; i < to && !m.error; ++i) {
    if (!starts[static_cast<unsigned char>(text[i])])
      continue;
    const char c = upper(text[i]);
    const char before = i == 0 ? '\0' : text[i - 1];
    const bool lead = i == 0 || before == '[' || before == ' ';
    switch (c) {
    case 'E':
      if (word_at(text, i, "ERROR")) {
        if (lead || before == ':' || (i + 5 < n && text[i + 5] == ':'))
          m.error = true;
      } else if (word_at(text, i, "EXCEPTION")) {
        m.error = true;
      }
      break;
    case 'F':
      if (word_at(text, i, "FATAL"))
        m.error = true;
      break;
    case 'C':
      if (word_at(text, i, "CRITICAL"))
        m.error = true;
      break;
    case 'W':
      if (!warn && word_at(text, i, "WARN") && (lead || word_at(text, i, "WARNING")))
        warn = true;
      break;
    case 'D':
      if (!debug && (lead || before == ':') && word_at(text, i, "DEBUG"))
        debug = true;
      break;
    default: // 'I'
      if (!info && (lead || before == ':') && word_at(text, i, "INFO"))
        info = true;
      break;
    }
  }
  m.warn = warn;
  m.debug = debug;
  m.info = info;
}

const char* level_of(const Marks& m) {
  if (m.error)
    return "error";
  if (m.warn)
    return "warn";
  if (m.debug)
    return "debug";
  if (m.info)
    return "info";
  return "other";
}

const char* log_level_of(std::string_view line) {
  Marks m;
  scan_marks<true>(line, 0, line.size(), m);
  return level_of(m);
}

bool ascii_only(std::string_view s) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    acc |= w;
  }
  for (; i < s.size(); ++i)
    acc |= static_cast<unsigned char>(s[i]);
  return (acc & 0x8080808080808080ull) == 0;
}

bool valid_text(std::string_view s) { return ascii_only(s) || valid_utf8(s); }

void count_marks(const Marks& m, LevelCounts& counts) {
  if (m.error) {
    if (counts.errors != UINT32_MAX)
      ++counts.errors;
  } else if (m.warn) {
    if (counts.warnings != UINT32_MAX)
      ++counts.warnings;
  }
}

void count_line(std::string_view line, LevelCounts& counts) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (!valid_text(line))
    return;
  Marks m;
  scan_marks<false>(line, 0, line.size(), m);
  count_marks(m, counts);
}

class LineCounter {
public:
  explicit LineCounter(LevelCounts& counts) : counts_(counts) {}

  void add(std::string_view piece) {
    if (piece.empty())
      return;
    held_ = true;
    if (invalid_)
      return;
    text_.append(piece);
    if (text_.size() >= kFoldAt)
      fold();
  }

  void end(std::string_view piece) {
    if (!held_) {
      count_line(piece, counts_);
      return;
    }
    add(piece);
    std::string_view rest = text_;
    if (!rest.empty() && rest.back() == '\r')
      rest.remove_suffix(1);
    if (!invalid_ && valid_text(rest)) {
      scan_marks<false>(rest, scan_from_, rest.size(), marks_);
      count_marks(marks_, counts_);
    }
    text_.clear();
    scan_from_ = 0;
    held_ = invalid_ = false;
    marks_ = Marks();
  }

  bool held() const { return held_; }

private:
  static constexpr size_t kFoldAt = 8192;

  void fold() {
    size_t keep = text_.size() - kMarkerReach - 7;
    for (int k = 0; k < 3 && keep > 0 && (static_cast<unsigned char>(text_[keep]) & 0xC0) == 0x80;
         ++k)
      --keep;
    if (!valid_text(std::string_view(text_).substr(0, keep))) {
      invalid_ = true;
      text_.clear();
      return;
    }
    scan_marks<false>(text_, scan_from_, keep + 1, marks_);
    text_.erase(0, keep);
    scan_from_ = 1;
  }

  LevelCounts& counts_;
  std::string text_;
  size_t scan_from_ = 0;
  bool held_ = false;
  bool invalid_ = false;
  Marks marks_;
};

LevelCounts count_levels(std::string_view bytes) {
  LevelCounts counts;
  LineCounter line(counts);
  for (size_t at = 0; at < bytes.size(); at += 8192) {
    std::string_view chunk = bytes.substr(at, 8192);
    size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(chunk.data() + start, '\n', chunk.size() - start);
      if (!nl)
        break;
      size_t end = static_cast<const char*>(nl) - chunk.data();
      line.end(chunk.substr(start, end - start));
      start = end + 1;
    }
    line.add(chunk.substr(start));
  }
  if (line.held())
    line.end({});
  return counts;
}

} // namespace former

// ---- Generated logs -------------------------------------------------------

// Level words and their near misses in mixed case, the bytes around them,
// line ends of both kinds, characters of every length, broken ones, and
// now and then a run long enough to cross the readers' buffers.
class LogGenerator {
public:
  explicit LogGenerator(uint32_t seed) : rng_(seed) {}

  std::string text(size_t bytes) {
    // clang-format off
    static const char* const kPieces[] = {
        "ERROR", "error", "Error", "eRrOr", "ERR", "EXCEPTION", "exception", "FATAL", "fatal",
        "CRITICAL", "critical", "WARN", "warn", "WARNING", "warning", "WAR", "DEBUG", "debug",
        "DEB", "INFO", "info", "INF", "[", " ", ":", " ", "x", "terror", "2024-06-10 09:00:00",
        "\r", "\r\n", "\n", "\n", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
        "\xC3", "\xE2\x82", "\xED\xA0\x80", "\t", "\"", "\\"};
    // clang-format on
    std::string out;
    while (out.size() < bytes) {
      const uint32_t pick = rng_() % 1000;
      if (pick < 3) { // a long run
        out.append(rng_() % 40000, "xy eE["[rng_() % 6]);
      } else if (pick < 40) { // random bytes
        for (uint32_t k = rng_() % 24; k > 0; --k)
          out += static_cast<char>(rng_() & 0xFF);
      } else {
        out += kPieces[rng_() % std::size(kPieces)];
      }
    }
    return out;
  }

  std::mt19937& rng() { return rng_; }

private:
  std::mt19937 rng_;
};

std::vector<std::string> fixture_texts() {
  std::vector<std::string> out;
  for (const auto& e :
       fs::recursive_directory_iterator(std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/logs"))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return out;
}

// ---- The level of one line ------------------------------------------------

TEST(LogsScan, LevelOfALineIsTheFormerOne) {
  LogGenerator gen(7);
  std::vector<std::string> lines;
  for (const auto& t : fixture_texts())
    for (size_t at = 0; at <= t.size();) {
      size_t nl = std::min(t.find('\n', at), t.size());
      lines.push_back(t.substr(at, nl - at));
      at = nl + 1;
    }
  for (int i = 0; i < 20000; ++i) {
    const size_t size = gen.rng()() % 120;
    const std::string line = gen.text(size).substr(0, size);
    // Every place of every length: the scan's blocks end anywhere in a line.
    for (size_t cut = 0; cut < line.size() && lines.size() < 400000; cut += 1 + gen.rng()() % 7)
      lines.push_back(line.substr(cut));
    lines.push_back(line);
  }
  size_t differ = 0;
  for (const auto& line : lines)
    if (std::string_view(log_level_of(line)) != former::log_level_of(line) && ++differ <= 5)
      ADD_FAILURE() << testing::PrintToString(line) << ": " << log_level_of(line) << ", was "
                    << former::log_level_of(line);
  EXPECT_EQ(differ, 0u) << "of " << lines.size() << " lines";
}

// ---- The counts of a file -------------------------------------------------

TEST(LogsScan, CountsOfAFileAreTheFormerOnes) {
  fake::TempFolders tmp;
  const std::string path = tmp.root + "/f.log";
  std::vector<std::string> texts = fixture_texts();
  LogGenerator gen(11);
  for (size_t size : {0, 1, 100, 5000, 70000, 300000, 1200000})
    for (int k = 0; k < 3; ++k)
      texts.push_back(gen.text(size));
  // A level word and a broken character at every place around a buffer's end.
  for (size_t at = 4096 - 12; at < 4096 + 4; ++at)
    for (const char* word : {"ERROR:", " WARN", "xWARNING", "\xE2\x82\xAC", "\xE2\x82"})
      texts.push_back(std::string(at, 'e') + word + "\r\n[ERROR] next\n" + std::string(at, 'w') +
                      word);
  // Buffers of every kind of size, the reader's own among them.
  const size_t buffers[] = {1, 3, 64, 4096, 65536, 0};
  size_t checked = 0;
  for (const auto& text : texts) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const LevelCounts want = former::count_levels(text);
    for (size_t b : buffers) {
      if (b == 1 && text.size() > 10000)
        continue; // a byte at a time proves nothing more on these
      auto file = platform::open_for_reading(path);
      ASSERT_TRUE(file.ok()) << file.error();
      std::vector<char> buffer(b);
      const LevelCounts got = b ? count_file_levels(*file, std::span<char>(buffer), text.size())
                                : count_file_levels(*file);
      EXPECT_EQ(got.errors, want.errors) << "buffer " << b << ", " << text.size() << " bytes";
      EXPECT_EQ(got.warnings, want.warnings) << "buffer " << b << ", " << text.size() << " bytes";
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

// ---- The view of a file ---------------------------------------------------

namespace former {

struct LogLine {
  uint32_t n = 0;
  std::string level;
  std::string text;
};

template <class F> void for_each_line(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos)
      break;
    start = nl + 1;
  }
}

uint32_t saturating_add(uint32_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

// The answer as the former view built it and the JSON library wrote it.
std::string view_answer(std::string id, std::string name, uint64_t size, std::string_view bytes) {
  uint32_t errors = 0, warnings = 0;
  std::vector<LogLine> lines;
  uint32_t first = 1;
  if (size > kLogReadBytes) {
    if (auto nl = bytes.find('\n'); nl != std::string_view::npos)
      bytes.remove_prefix(nl + 1);
    first = first_line_number(size);
  }
  const std::string text = utf8_lossy(bytes);
  uint64_t total = 0;
  for_each_line(text, [&](std::string_view line) {
    const char* level = former::log_level_of(line);
    if (level[0] == 'e' && errors != UINT32_MAX)
      ++errors;
    else if (level[0] == 'w' && warnings != UINT32_MAX)
      ++warnings;
    ++total;
  });
  const uint64_t skip = total > kLogViewLines ? total - kLogViewLines : 0;
  uint64_t i = 0;
  for_each_line(text, [&](std::string_view line) {
    if (i >= skip)
      lines.push_back({saturating_add(first, i), former::log_level_of(line), std::string(line)});
    ++i;
  });
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["name"] = name;
  j["truncated"] = size > kLogReadBytes || total > kLogViewLines;
  j["lines"] = nlohmann::ordered_json::array();
  for (const auto& l : lines) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["n"] = l.n;
    o["level"] = l.level;
    o["text"] = l.text;
    j["lines"].push_back(std::move(o));
  }
  j["errors"] = errors;
  j["warnings"] = warnings;
  try {
    return j.dump();
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
}

} // namespace former

std::string view_answer(std::string id, std::string name, uint64_t size, std::string bytes) {
  auto got = log_view_json(build_log_view(std::move(id), std::move(name), size, std::move(bytes)));
  return got ? *got : "refused: " + got.error();
}

// Whole files and tails, short and long ones, more lines than are shown,
// every control character, broken text, numbers up to where they saturate.
TEST(LogsScan, ViewAnswersAreTheFormerOnes) {
  struct Case {
    std::string id, bytes;
    uint64_t size;
  };
  std::vector<Case> cases;
  for (const auto& t : fixture_texts())
    cases.push_back({"logs/main.log", t, t.size()});
  std::string controls;
  for (int c = 0; c < 0x80; ++c)
    controls += static_cast<char>(c);
  cases.push_back({"c\"\\\x01", controls + "\n" + controls, controls.size() * 2 + 1});
  cases.push_back({"bad\xFF", "x\n", 2});
  cases.push_back({"", "", 0});
  cases.push_back({"t", "\r\r\n\r\n\n", kLogReadBytes + 1});
  // Nothing but line ends, more of them than are shown and than a byte can count.
  for (size_t n : {4079, 4080, 4081, 8001, 70001})
    cases.push_back({"logs/n.log", std::string(n, '\n'), n});
  LogGenerator gen(13);
  for (size_t size : {10, 2000, 60000, 700000, 2100000}) {
    std::string t = gen.text(size);
    cases.push_back({"logs/r.log", t, t.size()});
    cases.push_back({"logs/r.log", t, kLogReadBytes + 1 + gen.rng()() % 5000});
    cases.push_back({"logs/r.log", t, kLogReadBytes + 80ull * 0xFFFFF000ull});
  }
  // Valid text, answered without a copy: lines of plain words, many of them.
  std::string plain;
  while (plain.size() < 1500000)
    plain += std::string("2024-06-10 [") + (gen.rng()() % 3 ? "INFO" : "error") +
             "] line \xC3\xA9" + std::to_string(plain.size()) + (gen.rng()() % 4 ? "\n" : "\r\n");
  cases.push_back({"logs/p.log", plain, plain.size()});
  cases.push_back({"logs/p.log", plain, plain.size() * 3});
  for (const auto& c : cases) {
    const std::string want = former::view_answer(c.id, "name.log", c.size, c.bytes);
    const std::string got = view_answer(c.id, "name.log", c.size, c.bytes);
    if (got != want) {
      size_t at =
          std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
      ADD_FAILURE() << c.bytes.size() << " bytes of " << c.size << ": differs at " << at << ": "
                    << testing::PrintToString(got.substr(at > 40 ? at - 40 : 0, 80)) << " was "
                    << testing::PrintToString(want.substr(at > 40 ? at - 40 : 0, 80));
    }
  }
}

} // namespace
} // namespace brenvo
