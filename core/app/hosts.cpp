#include "core/app/hosts.h"
#include "base/files.h"

#include <vector>

#include "base/text.h"
#include "core/app/endpoints.h"
#include "base/json_strict.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace {

constexpr const char* kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";
constexpr const char* kNoAccess = "Нет доступа к hosts: ";
constexpr const char* kWriteFailed = "Не удалось записать hosts: ";

// A symlinked hosts file keeps its link: the replacement goes where it points.
std::string resolved(const std::string& path) {
  return platform::canonical_path(path).value_or(path);
}

} // namespace

std::string hosts_rewrite(std::string_view text, std::string_view value, std::string_view name) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.find(name) == std::string_view::npos)
      kept.push_back(line);
    if (lf == std::string_view::npos)
      break;
    start = lf + 1;
  }
  std::string out;
  out.reserve(text.size() + value.size() + name.size() + 8);
  for (std::string_view line : kept) {
    out += line;
    out += "\r\n";
  }
  out += value;
  out += ' ';
  out += name;
  out += "\r\n";
  return out;
}

Status add_hosts_entry(const std::string& value) {
  // A line break or NUL in the value would smuggle further lines into the
  // file; invalid UTF-8 would leave a file that the next run refuses to read.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return err(std::string(kWriteFailed) + "значение содержит перевод строки или NUL");
  if (!valid_utf8(value))
    return err(std::string(kWriteFailed) + "значение не в кодировке UTF-8");
  std::string name = endpoint_hosts_name();
  // An empty name is a substring of every line and would wipe the file.
  if (name.empty())
    return err(std::string(kWriteFailed) + "имя записи не задано при сборке");

  std::string path = platform::host_path(kHostsFile);
  // Reading first also means a missing file is never created: it marks a
  // system we do not know.
  auto text = read_file_text(path);
  if (!text)
    return err(kNoAccess + text.error());
  if (!valid_utf8(*text))
    return err(std::string(kNoAccess) + "файл не в кодировке UTF-8");

  auto written = write_file_atomic(resolved(path), hosts_rewrite(*text, value, name));
  if (!written)
    return err(kWriteFailed + written.error());
  return {};
}

} // namespace brenvo
