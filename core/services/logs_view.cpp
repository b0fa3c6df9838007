// One client log for the console: the tail of the file, its lines with
// numbers and levels, and the counts over everything read.
#include <cerrno>

#include "base/json_strict.h"
#include "base/text.h"
#include "core/services/logs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const LogLine& l) {
  j = ordered_json::object();
  j["n"] = l.n;
  j["level"] = l.level;
  j["text"] = l.text;
}

void to_json(ordered_json& j, const LogView& v) {
  j = ordered_json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["truncated"] = v.truncated;
  j["lines"] = ordered_json::array();
  for (const auto& l : v.lines)
    j["lines"].push_back(l);
  j["errors"] = v.errors;
  j["warnings"] = v.warnings;
}

uint32_t first_line_number(uint64_t size) {
  if (size <= kLogReadBytes)
    return 1;
  uint32_t low = static_cast<uint32_t>((size - kLogReadBytes) / 80);
  return low == UINT32_MAX ? UINT32_MAX : low + 1;
}

namespace {

// Calls f(line) for each line: split after "\n", no empty line after a final
// "\n", every trailing "\r" removed.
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

std::string open_failed(const std::string& why) { return "Не удалось открыть лог: " + why; }
std::string open_failed(int e) { return open_failed(platform::sys_error_text(e)); }

} // namespace

LogView build_log_view(std::string id, std::string name, uint64_t size, std::string_view bytes) {
  LogView v;
  v.id = std::move(id);
  v.name = std::move(name);
  uint32_t first = 1;
  if (size > kLogReadBytes) {
    if (auto nl = bytes.find('\n'); nl != std::string_view::npos)
      bytes.remove_prefix(nl + 1);
    first = first_line_number(size);
  }
  const std::string text = utf8_lossy(bytes);
  uint64_t total = 0;
  for_each_line(text, [&](std::string_view line) {
    const char* level = log_level_of(line);
    if (level[0] == 'e' && v.errors != UINT32_MAX)
      ++v.errors;
    else if (level[0] == 'w' && v.warnings != UINT32_MAX)
      ++v.warnings;
    ++total;
  });
  // The newest lines are the ones the console must show.
  const uint64_t skip = total > kLogViewLines ? total - kLogViewLines : 0;
  v.lines.reserve(static_cast<size_t>(total - skip));
  uint64_t i = 0;
  for_each_line(text, [&](std::string_view line) {
    if (i >= skip)
      v.lines.push_back({saturating_add(first, i), log_level_of(line), std::string(line)});
    ++i;
  });
  v.truncated = size > kLogReadBytes || total > kLogViewLines;
  return v;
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
      if (joined.empty() || joined.back() != '/')
        joined += '/';
      joined += piece;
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
  // Never waiting, so a FIFO named like a log cannot hold the thread; a
  // directory opens on Linux and is refused here, as the open would fail elsewhere.
  platform::File opened;
  if (int e = platform::open_below(*folder, rel, platform::OpenWait::no_wait, opened)) {
    if (e == ENOENT)
      return err("Файл не найден");
    if (e == ELOOP || e == EXDEV)
      return err("Файл вне папки RAGE MP");
    return err(open_failed(e));
  }
  auto opened_info = opened.info();
  if (!opened_info)
    return err(open_failed(opened_info.error()));
  if (opened_info->kind == platform::FileKind::folder)
    return err(open_failed(EISDIR));
  if (opened_info->kind != platform::FileKind::file)
    return err(open_failed(EINVAL));
  // A second name may be anywhere: a hard link in the folder to a file outside it.
  if (opened_info->links > 1)
    return err("Файл вне папки RAGE MP");
  const uint64_t size = opened_info->size;

  auto bytes = opened.read_from(size > kLogReadBytes ? size - kLogReadBytes : 0);
  if (!bytes)
    return err("Не удалось прочитать лог: " + bytes.error());

  std::string_view name = *file;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  return build_log_view(id, valid_utf8(name) ? std::string(name) : std::string("log"), size,
                        *bytes);
}

} // namespace brenvo
