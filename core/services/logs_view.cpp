// One client log for the console: the tail of the file, its lines with
// numbers and levels, and the counts over everything read.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/json_strict.h"
#include "base/text.h"
#include "core/services/logs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::ordered_json;

uint32_t first_line_number(uint64_t size) {
  if (size <= kLogReadBytes)
    return 1;
  uint32_t low = static_cast<uint32_t>((size - kLogReadBytes) / 80);
  return low == UINT32_MAX ? UINT32_MAX : low + 1;
}

namespace {

#ifdef __SSE2__
// Without a popcount instruction in the target, the builtin is a library call.
size_t bits_set(unsigned x) {
  x -= (x >> 1) & 0x55555555u;
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return static_cast<size_t>((x * 0x01010101u) >> 24);
}
#endif

// The position just after the k-th "\n" of text (k > 0), or its size when
// it holds fewer.
size_t after_newlines(std::string_view text, size_t k) {
  const char* p = text.data();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl)));
    const size_t here = bits_set(bits);
    if (here < k) {
      k -= here;
      continue;
    }
    for (; k > 1; --k)
      bits &= bits - 1;
    return i + static_cast<size_t>(__builtin_ctz(bits)) + 1;
  }
#endif
  for (; i < text.size(); ++i)
    if (p[i] == '\n' && --k == 0)
      return i + 1;
  return text.size();
}

// Lines split after "\n", none after a final "\n".
uint64_t line_count(std::string_view text) {
  const char* p = text.data();
  const size_t size = text.size();
  uint64_t n = 0;
  size_t i = 0;
#ifdef __SSE2__
  // std::count goes a byte at a time: here 16, summed in byte lanes that
  // are emptied before they can pass 255.
  const __m128i nl = _mm_set1_epi8('\n');
  while (size - i >= 16) {
    const size_t stop = i + std::min<size_t>((size - i) / 16, 255) * 16;
    __m128i lanes = _mm_setzero_si128();
    for (; i < stop; i += 16)
      lanes = _mm_sub_epi8(
          lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    n += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  n += static_cast<uint64_t>(std::count(p + i, p + size, '\n'));
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

uint32_t saturating_add(uint32_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

std::string open_failed(const std::string& why) { return "Не удалось открыть лог: " + why; }
std::string open_failed(int e) { return open_failed(platform::sys_error_text(e)); }

} // namespace

LogView build_log_view(std::string id, std::string name, uint64_t size, std::string bytes) {
  LogView v;
  v.id = std::move(id);
  v.name = std::move(name);
  uint32_t first = 1;
  size_t from = 0;
  if (size > kLogReadBytes) {
    if (auto nl = bytes.find('\n'); nl != std::string::npos)
      from = nl + 1;
    first = first_line_number(size);
  }
  // Valid text is answered from the bytes read; only broken text is copied.
  std::string_view text;
  if (valid_utf8(std::string_view(bytes).substr(from))) {
    v.text = std::make_shared<const std::string>(std::move(bytes));
    text = std::string_view(*v.text).substr(from);
  } else {
    v.text = std::make_shared<const std::string>(utf8_lossy(std::string_view(bytes).substr(from)));
    text = *v.text;
  }
  // The newest lines are the ones the console must show; those before them
  // are only counted, and only the lines holding a level word are looked at.
  const uint64_t total = line_count(text);
  const uint64_t skip = total > kLogViewLines ? total - kLogViewLines : 0;
  size_t at = 0;
  if (skip > 0) {
    at = after_newlines(text, static_cast<size_t>(skip));
    LevelCounts counted = count_text_levels(text.substr(0, at));
    v.errors = counted.errors;
    v.warnings = counted.warnings;
  }
  v.lines.reserve(static_cast<size_t>(total - skip));
  for (uint64_t i = skip; at < text.size(); ++i) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const std::string_view level = log_level_of(line);
    if (level[0] == 'e' && v.errors != UINT32_MAX)
      ++v.errors;
    else if (level[0] == 'w' && v.warnings != UINT32_MAX)
      ++v.warnings;
    v.lines.push_back({saturating_add(first, i), level, line});
    at = end + 1;
  }
  v.truncated = size > kLogReadBytes || total > kLogViewLines;
  return v;
}

namespace {

// s (valid UTF-8) as the JSON library writes it: UTF-8 kept, the short
// escapes where there is one, \u00xx for the other controls.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t stop = json_escape_at(s, i);
    out.append(s.data() + i, stop - i);
    if (stop == s.size())
      break;
    const unsigned char c = static_cast<unsigned char>(s[stop]);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default: {
      static const char hex[] = "0123456789abcdef";
      const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(esc, sizeof esc);
    }
    }
    i = stop + 1;
  }
  out += '"';
}

void append_number(std::string& out, uint32_t n) {
  char buf[16];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

} // namespace

Result<std::string> log_view_json(const LogView& v) {
  // The one text not checked before: refused as the JSON library refuses it.
  if (!valid_utf8(v.id) || !valid_utf8(v.name)) {
    try {
      return ordered_json::array({v.id, v.name}).dump();
    } catch (const std::exception& e) {
      return err(e.what());
    }
  }
  std::string out;
  size_t need = 128 + v.id.size() + v.name.size() + v.lines.size() * 40;
  for (const auto& l : v.lines)
    need += l.text.size();
  out.reserve(need);
  out += "{\"id\":";
  append_json_string(out, v.id);
  out += ",\"name\":";
  append_json_string(out, v.name);
  out += v.truncated ? ",\"truncated\":true,\"lines\":[" : ",\"truncated\":false,\"lines\":[";
  for (size_t i = 0; i < v.lines.size(); ++i) {
    const LogLine& l = v.lines[i];
    out += i ? ",{\"n\":" : "{\"n\":";
    append_number(out, l.n);
    out += ",\"level\":\"";
    out += l.level;
    out += "\",\"text\":";
    append_json_string(out, l.text);
    out += '}';
  }
  out += "],\"errors\":";
  append_number(out, v.errors);
  out += ",\"warnings\":";
  append_number(out, v.warnings);
  out += '}';
  return out;
}
#ifdef BRENVO_TESTING
std::function<void()> read_log_gap_for_test;
#endif

Result<LogView> read_log_task(const std::string& id) {
  auto rage = rage_folder_for_logs();
  if (!rage)
    return err("Папка RAGE MP не указана");
  if (id.find('\0') != std::string::npos)
    return err("Некорректный путь");
  std::string joined = platform::host_path(*rage);
  bool any = false;
  size_t start = 0;
  while (start <= id.size()) {
    size_t sep = id.find_first_of("/\\", start);
    size_t end = sep == std::string::npos ? id.size() : sep;
    std::string_view piece = std::string_view(id).substr(start, end - start);
    if (piece == "..")
      return err("Некорректный путь");
    if (!piece.empty() && piece != ".") {
      // The id names the file as the summary wrote it: escapes stand for the
      // bytes of the name.
      auto name = log_id_component(piece);
      if (!name)
        return err("Некорректный путь");
      if (joined.empty() || joined.back() != '/')
        joined += '/';
      joined += *name;
      any = true;
    }
    if (sep == std::string::npos)
      break;
    start = sep + 1;
  }
  if (!any)
    return err("Некорректный путь");
  auto file = platform::canonical_path(joined);
  if (!file)
    return err("Файл не найден");
  auto folder = platform::canonical_path(platform::host_path(*rage));
  if (!folder)
    return err("Папка RAGE MP не найдена");
  if (!path_within(*file, *folder))
    return err("Файл вне папки RAGE MP");

  // The check above named a path; what is opened must be the file it found.
  // Opened below the folder without following a link, a link swapped in
  // meanwhile fails the open instead of leading out of the folder.
  std::string_view rel = std::string_view(*file).substr(folder->size());
  while (!rel.empty() && rel.front() == '/')
    rel.remove_prefix(1);
#ifdef BRENVO_TESTING
  if (read_log_gap_for_test)
    read_log_gap_for_test();
#endif
  platform::File opened;
  platform::FileInfo opened_info;
  if (int e = open_log_below(*folder, rel, nullptr, opened, opened_info)) {
    if (e == ENOENT || e == ENOTDIR)
      return err("Файл не найден");
    if (log_left_out(e))
      return err("Файл вне папки RAGE MP");
    return err(open_failed(e));
  }
  const uint64_t size = opened_info.size;

  // Up to the size measured at the open: a log that grows meanwhile costs
  // no more than the tail it had.
  auto bytes = opened.read_from(size > kLogReadBytes ? size - kLogReadBytes : 0, size);
  if (!bytes)
    return err("Не удалось прочитать лог: " + bytes.error());

  std::string_view name = *file;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  return build_log_view(id, valid_utf8(name) ? std::string(name) : std::string("log"), size,
                        std::move(*bytes));
}

} // namespace brenvo
