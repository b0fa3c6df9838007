// Finding the client's log files and counting their error and warning lines.
#include "core/services/logs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/game/detect.h"
#include "base/json_strict.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenvo {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const LogFileEntry& e) {
  j = ordered_json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["size"] = e.size;
  j["modified"] = e.modified;
  j["errors"] = e.errors;
  j["warnings"] = e.warnings;
}

void to_json(ordered_json& j, const LogsSummary& s) {
  j = ordered_json::object();
  j["available"] = s.available;
  j["folder"] = s.folder ? ordered_json(*s.folder) : ordered_json(nullptr);
  j["files"] = ordered_json::array();
  for (const auto& f : s.files)
    j["files"].push_back(f);
  j["errors"] = s.errors;
  j["warnings"] = s.warnings;
}

std::optional<std::string> rage_folder_for_logs() {
  auto rage = game_locate().rage;
  if (!rage || rage->empty())
    return std::nullopt;
  if (!platform::is_folder(platform::host_path(*rage)))
    return std::nullopt;
  return rage;
}

// ---- File names and levels ------------------------------------------------

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether the line's upper-cased copy holds word at i.
bool word_at(std::string_view line, size_t i, std::string_view word) {
  if (line.size() - i < word.size())
    return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (upper(line[i + k]) != word[k])
      return false;
  return true;
}

} // namespace

bool is_log_file(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // An invalid name counts as the empty text; an invalid extension as none.
  std::string lname = valid_utf8(name) ? ascii_lower(name) : std::string();
  std::optional<std::string> ext;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size() &&
      valid_utf8(name.substr(dot + 1)))
    ext = ascii_lower(name.substr(dot + 1));
  if (ext && *ext == "log")
    return true;
  if (!ext || *ext == "txt")
    return lname.find("log") != std::string::npos;
  return false;
}

namespace {

bool hex_pair_at(std::string_view s, size_t i) {
  return i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0;
}

void append_escape(std::string& out, char c) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

} // namespace

std::string log_id_of(std::string_view rel) {
  std::string out;
  out.reserve(rel.size());
  for (size_t i = 0; i < rel.size();) {
    const char c = rel[i];
    if (c == '\\' || (c == '%' && hex_pair_at(rel, i))) {
      append_escape(out, c);
      ++i;
      continue;
    }
    size_t len = 1;
    if (!utf8_decode(rel, i, len)) {
      for (size_t k = 0; k < len; ++k)
        append_escape(out, rel[i + k]);
    } else {
      out.append(rel.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::optional<std::string> log_id_component(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%' && hex_pair_at(piece, i)) {
      out += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
      i += 2;
    } else {
      out += piece[i];
    }
  }
  if (out.empty() || out == "." || out == ".." ||
      out.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::nullopt;
  return out;
}

namespace {

// Every level word begins with one of a few three-letter sequences, in
// either case: "err", "exc", "fat", "cri", "war" (the counted levels), and
// "deb", "inf". Only where one starts is a marker looked for, so most bytes
// of a log are passed over sixteen at a time.
template <bool kAll> bool word_start(const char* p) {
  const unsigned a = static_cast<unsigned char>(p[0]) | 0x20;
  const unsigned b = static_cast<unsigned char>(p[1]) | 0x20;
  const unsigned c = static_cast<unsigned char>(p[2]) | 0x20;
  switch (a) {
  case 'e':
    return (b == 'r' && c == 'r') || (b == 'x' && c == 'c');
  case 'f':
    return b == 'a' && c == 't';
  case 'c':
    return b == 'r' && c == 'i';
  case 'w':
    return b == 'a' && c == 'r';
  case 'd':
    return kAll && b == 'e' && c == 'b';
  case 'i':
    return kAll && b == 'n' && c == 'f';
  default:
    return false;
  }
}

#ifdef __SSE2__
// Bit k set when a word may start at p + k (p + 17 must be readable).
template <bool kAll> unsigned word_starts_16(const char* p) {
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold);
  const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), fold);
  const __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)), fold);
  auto is = [](__m128i v, char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
  const __m128i br = is(b, 'r'), ba = is(b, 'a'), cr = is(c, 'r');
  __m128i m = _mm_and_si128(
      is(a, 'e'), _mm_or_si128(_mm_and_si128(br, cr), _mm_and_si128(is(b, 'x'), is(c, 'c'))));
  m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(is(a, 'f'), ba), is(c, 't')));
  m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(is(a, 'c'), br), is(c, 'i')));
  m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(is(a, 'w'), ba), cr));
  if (kAll) {
    m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(is(a, 'd'), is(b, 'e')), is(c, 'b')));
    m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(is(a, 'i'), is(b, 'n')), is(c, 'f')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The first position in [from, to) of text where a word may start; npos for none.
template <bool kAll> size_t next_word_start(std::string_view text, size_t from, size_t to) {
  const size_t end = std::min(to, text.size() < 2 ? size_t{0} : text.size() - 2);
  const char* p = text.data();
  size_t i = from;
#ifdef __SSE2__
  for (; i + 16 <= end; i += 16)
    if (unsigned bits = word_starts_16<kAll>(p + i))
      return i + static_cast<size_t>(__builtin_ctz(bits));
#endif
  for (; i < end; ++i)
    if (word_start<kAll>(p + i))
      return i;
  return std::string_view::npos;
}

// The furthest a marker reads from where it starts: "EXCEPTION".
constexpr size_t kMarkerReach = 9;

struct Marks {
  bool error = false, warn = false, debug = false, info = false;
};

// The markers of the positions [from, to) of text: every marker of the table
// is a keyword with a condition on the byte before it or after it, so each
// keyword occurrence is looked at once instead of searching the line for
// every marker. A marker reads the byte before it and at most kMarkerReach
// from its start, so a piece of a line gives what the whole line does when
// it holds that much past `to` (or ends with the line) and from > 0 (or it
// starts the line). Without kAll, "debug" and "info" are not looked for.
template <bool kAll> void scan_marks(std::string_view text, size_t from, size_t to, Marks& m) {
  bool warn = m.warn, debug = m.debug, info = m.info;
  const size_t n = text.size();
  for (size_t i = next_word_start<kAll>(text, from, to); i != std::string_view::npos && !m.error;
       i = next_word_start<kAll>(text, i + 1, to)) {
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

template <bool kAll> const char* classify(std::string_view line) {
  Marks m;
  scan_marks<kAll>(line, 0, line.size(), m);
  return level_of(m);
}

} // namespace

const char* log_level_of(std::string_view line) { return classify<true>(line); }

// ---- Collection -----------------------------------------------------------

bool path_within(const std::string& path, const std::string& folder) {
  if (folder == "/")
    return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

namespace {

// The walks below the folder stop at this many paths: far more than the
// summary lists, so the newest are among them whatever order the folders
// list their entries in, and still a bound on the work of a folder of
// millions of files.
constexpr size_t kWalkCap = 10000;

// Component by component, each by its bytes: "logs/a" sorts before "logs-x".
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  for (size_t i = 0;;) {
    size_t slash = p.find('/', i);
    out.push_back(
        p.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos)
      return out;
    i = slash + 1;
  }
}

bool path_less(const std::string& a, const std::string& b) {
  auto ca = components(a), cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// Fewer components first, then path order: a file reached through links
// keeps the most direct of its names.
bool shorter(const std::string& a, const std::string& b) {
  auto na = std::count(a.begin(), a.end(), '/'), nb = std::count(b.begin(), b.end(), '/');
  return na != nb ? na < nb : path_less(a, b);
}

using Identity = std::pair<uint64_t, uint64_t>; // device, inode

Identity identity_of(const platform::FileInfo& info) { return {info.device, info.inode}; }

// Links inside the folder may lead to a folder or file more than once, or in
// a circle: within a walk a folder is listed again only when reached with
// more depth left than before (so at most once per depth), and every file is
// held once, under its most direct path.
struct Collector {
  std::string root_canonical;
  uint64_t root_device = 0; // a file system mounted inside is not walked
  std::vector<LogPath> out;
  std::map<Identity, int> folders;  // the most depth left any listing had
  std::map<Identity, size_t> files; // index in out

  // Links resolved; only what stays inside the client folder counts. The
  // path below the folder it resolves to, none when it leads out.
  std::optional<std::string> contained(const std::string& host) const {
    auto c = platform::canonical_path(host);
    if (!c || !path_within(*c, root_canonical))
      return std::nullopt;
    std::string below = c->substr(std::min(c->size(), root_canonical.size()));
    while (!below.empty() && below.front() == '/')
      below.erase(0, 1);
    return below;
  }

  // Entries as what they lead to; a broken link or a vanished entry has no kind.
  static std::vector<platform::FolderEntry> list(const std::string& dir,
                                                 platform::FileInfo* opened = nullptr) {
    return platform::list_folder(dir, platform::Links::follow, opened)
        .value_or(std::vector<platform::FolderEntry>());
  }
  bool is(const platform::FolderEntry& e, platform::FileKind kind) const {
    return e.info && e.info->kind == kind && e.info->device == root_device;
  }

  void add(const platform::FolderEntry& e, std::string host, std::string rel, std::string below) {
    LogPath p{std::move(host), std::move(rel), root_canonical, std::move(below), *e.info};
    auto [it, added] = files.try_emplace(identity_of(*e.info), out.size());
    if (added)
      out.push_back(std::move(p));
    else if (shorter(p.rel, out[it->second].rel))
      out[it->second] = std::move(p);
  }

  void add_root(const std::string& host_root) {
    for (const auto& e : list(host_root)) {
      std::string host = host_root + "/" + e.name;
      if (!is(e, platform::FileKind::file) || !is_log_file(e.name))
        continue;
      if (auto below = contained(host))
        add(e, host, e.name, std::move(*below));
    }
  }

  void walk(const std::string& host, const std::string& rel, int depth) {
    if (depth == 0 || out.size() >= kWalkCap)
      return;
    platform::FileInfo opened;
    auto entries = list(host, &opened);
    auto [seen, first] = folders.try_emplace(identity_of(opened), depth);
    if (!first) {
      if (seen->second >= depth)
        return;
      seen->second = depth;
    }
    for (const auto& e : entries) {
      if (out.size() >= kWalkCap)
        break;
      std::string child = host + "/" + e.name;
      std::string child_rel = rel + "/" + e.name;
      if (is(e, platform::FileKind::folder)) {
        if (contained(child))
          walk(child, child_rel, depth - 1);
      } else if (is(e, platform::FileKind::file) && is_log_file(e.name)) {
        if (auto below = contained(child))
          add(e, child, child_rel, std::move(*below));
      }
    }
  }
};

} // namespace

#ifdef BRENVO_TESTING
std::function<void()> logs_collected_for_test;
std::function<void(const std::string&, std::string_view)> log_opened_for_test;
#endif

std::vector<LogPath> collect_client_logs(const std::string& rage_folder) {
  std::string host_root = platform::host_path(rage_folder);
  while (host_root.size() > 1 && host_root.back() == '/')
    host_root.pop_back();
  Collector c;
  auto canon = platform::canonical_path(host_root);
  if (!canon)
    return {};
  c.root_canonical = *canon;
  auto root_info = platform::file_info(*canon);
  if (!root_info)
    return {};
  c.root_device = root_info->device;
  c.add_root(host_root);
  const std::pair<const char*, int> walks[] = {{"logs", 6}, {"clientdata", 3}, {"debug", 3}};
  for (const auto& [sub, depth] : walks) {
    std::string host = host_root + "/" + sub;
    // Each walk starts afresh, so a folder gets its own path even when a
    // link of an earlier walk already led into it.
    c.folders.clear();
    if (platform::is_folder(host) && c.contained(host))
      c.walk(host, sub, depth);
  }
  std::stable_sort(c.out.begin(), c.out.end(),
                   [](const LogPath& a, const LogPath& b) { return path_less(a.rel, b.rel); });
  c.out.erase(std::unique(c.out.begin(), c.out.end(),
                          [](const LogPath& a, const LogPath& b) { return a.rel == b.rel; }),
              c.out.end());
#ifdef BRENVO_TESTING
  if (logs_collected_for_test)
    logs_collected_for_test();
#endif
  return c.out;
}

int open_log_below(const std::string& folder, std::string_view rel,
                   const platform::FileInfo* expected, platform::File& file,
                   platform::FileInfo& info) {
  platform::File opened;
  // The client folder's bounds are its file system's too: what is mounted
  // inside it is not the client's.
  if (int e = platform::open_below(folder, rel, platform::OpenWait::no_wait, opened,
                                   platform::Mounts::stay))
    return e;
  auto got = opened.info();
  if (!got)
    return EIO;
  if (expected && (got->device != expected->device || got->inode != expected->inode))
    return ESTALE;
  if (got->kind == platform::FileKind::folder)
    return EISDIR;
  if (got->kind != platform::FileKind::file)
    return EINVAL;
  // A hard link is the other file itself under a name inside.
  if (got->links > 1)
    return EXDEV;
  file = std::move(opened);
  info = *got;
#ifdef BRENVO_TESTING
  if (log_opened_for_test)
    log_opened_for_test(folder, rel);
#endif
  return 0;
}

int open_collected_log(const LogPath& p, platform::File& file, platform::FileInfo& info) {
  return open_log_below(p.root, p.below, &p.info, file, info);
}

bool log_left_out(int error) {
  return error == ELOOP || error == EXDEV || error == ESTALE || error == ENOENT || error == ENOTDIR;
}

// ---- Counting -------------------------------------------------------------

namespace {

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
  if (!valid_utf8(line))
    return;
  Marks m;
  scan_marks<false>(line, 0, line.size(), m);
  count_marks(m, counts);
}

// A line met piece by piece as the reads bring it. Only a few bytes carry
// over once a held part grows past one buffer, never the line, so a line of
// any length costs fixed memory and counts as it would whole.
class LineCounter {
public:
  explicit LineCounter(LevelCounts& counts) : counts_(counts) {}

  // Bytes of the current line, no "\n" among them.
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

  // The line's last piece: the line is counted and the next one begins.
  void end(std::string_view piece) {
    if (!held_) {
      count_line(piece, counts_);
      return;
    }
    add(piece);
    std::string_view rest = text_;
    if (!rest.empty() && rest.back() == '\r')
      rest.remove_suffix(1);
    if (!invalid_ && valid_utf8(rest)) {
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

  // Looks at all but the last bytes and keeps only those, from a character's
  // start, so the UTF-8 check of the parts is the check of the line.
  void fold() {
    size_t keep = text_.size() - kMarkerReach - 7;
    for (int k = 0; k < 3 && keep > 0 && (static_cast<unsigned char>(text_[keep]) & 0xC0) == 0x80;
         ++k)
      --keep;
    if (!valid_utf8(std::string_view(text_).substr(0, keep))) {
      invalid_ = true;
      text_.clear();
      return;
    }
    // Position keep is looked at now: it stays only as the byte before the next.
    scan_marks<false>(text_, scan_from_, keep + 1, marks_);
    text_.erase(0, keep);
    scan_from_ = 1;
  }

  LevelCounts& counts_;
  std::string text_;
  size_t scan_from_ = 0; // the first position of text_ not looked at yet
  bool held_ = false;
  bool invalid_ = false;
  Marks marks_;
};

// Whole lines, each ending in "\n": only a line holding a word start is
// checked and classified, from that start on.
void count_lines(std::string_view lines, LevelCounts& counts) {
  for (size_t pos = 0;;) {
    const size_t at = next_word_start<false>(lines, pos, lines.size());
    if (at == std::string_view::npos)
      return;
    size_t begin = at;
    while (begin > pos && lines[begin - 1] != '\n')
      --begin;
    const size_t end =
        static_cast<const char*>(std::memchr(lines.data() + at, '\n', lines.size() - at)) -
        lines.data();
    const std::string_view line = lines.substr(begin, end - begin);
    if (valid_utf8(line)) {
      Marks m;
      scan_marks<false>(line, at - begin, line.size(), m);
      count_marks(m, counts);
    }
    pos = end + 1;
  }
}

// One read per buffer; the line cut at its end is carried over.
constexpr size_t kCountBuffer = 256 * 1024;

} // namespace

LevelCounts count_file_levels(platform::File& file) {
  auto info = file.info();
  if (!info)
    return {};
  auto buffer = std::make_unique_for_overwrite<char[]>(kCountBuffer);
  return count_file_levels(file, std::span<char>(buffer.get(), kCountBuffer), info->size);
}

LevelCounts count_text_levels(std::string_view lines) {
  LevelCounts counts;
  count_lines(lines, counts);
  return counts;
}

LevelCounts count_file_levels(platform::File& file, std::span<char> buffer, uint64_t limit) {
  LevelCounts counts;
  LineCounter line(counts);
  while (limit > 0) {
    auto got =
        file.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit)));
    if (!got || *got == 0)
      break; // the end, or a read that fails: the counts so far stand
    limit -= *got;
    std::string_view chunk(buffer.data(), *got);
    const void* first = std::memchr(chunk.data(), '\n', chunk.size());
    if (!first) {
      line.add(chunk);
      continue;
    }
    size_t start = static_cast<const char*>(first) - chunk.data();
    line.end(chunk.substr(0, start));
    ++start;
    size_t last = chunk.size();
    while (last > start && chunk[last - 1] != '\n')
      --last;
    count_lines(chunk.substr(start, last - start), counts);
    line.add(chunk.substr(last));
  }
  if (line.held())
    line.end({});
  return counts;
}

std::vector<size_t> newest_first(const std::vector<LogPath>& paths) {
  struct Candidate {
    size_t index;
    int64_t modified;
    std::string id;
  };
  std::vector<Candidate> order;
  order.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    if (!paths[i].rel.empty())
      order.push_back({i, paths[i].info.modified, log_id_of(paths[i].rel)});
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified != b.modified)
      return a.modified > b.modified;
    return a.id < b.id;
  });
  std::vector<size_t> out;
  out.reserve(order.size());
  for (const auto& c : order)
    out.push_back(c.index);
  return out;
}

LogsSummary logs_summary_build() {
  auto rage = rage_folder_for_logs();
  if (!rage)
    return LogsSummary{};
  return logs_summary_of(*rage, collect_client_logs(*rage));
}

LogsSummary logs_summary_of(const std::string& rage, const std::vector<LogPath>& paths) {
  LogsSummary s;
  s.available = true;
  std::string logs = platform::path_join(rage, "logs");
  s.folder = platform::is_folder(platform::host_path(logs)) ? logs : rage;

  // Only the newest are listed, so only they are opened and counted, until
  // enough entries stand.
  std::unique_ptr<char[]> buffer; // one for every file
  for (size_t i : newest_first(paths)) {
    if (s.files.size() >= kSummaryFiles)
      break;
    const LogPath& p = paths[i];
    // Measured and counted through one open of what was collected; a file
    // that cannot be opened is listed as collected, with no counts.
    platform::File file;
    platform::FileInfo info;
    const int opened = open_collected_log(p, file, info);
    if (opened == EISDIR || opened == EINVAL || log_left_out(opened))
      continue;
    if (opened != 0)
      info = p.info;
    LogFileEntry e;
    e.id = log_id_of(p.rel);
    std::string_view name = p.rel;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
      name.remove_prefix(slash + 1);
    e.name = valid_utf8(name) ? std::string(name) : std::string("log");
    e.size = info.size;
    e.modified = std::max<int64_t>(info.modified, 0);
    if (file.is_open()) {
      if (!buffer)
        buffer = std::make_unique_for_overwrite<char[]>(kCountBuffer);
      LevelCounts counts =
          count_file_levels(file, std::span<char>(buffer.get(), kCountBuffer), info.size);
      e.errors = counts.errors;
      e.warnings = counts.warnings;
    }
    s.files.push_back(std::move(e));
  }
  std::sort(s.files.begin(), s.files.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    if (a.modified != b.modified)
      return a.modified > b.modified;
    return a.id < b.id;
  });
  uint64_t errors = 0, warnings = 0;
  for (const auto& f : s.files) {
    errors += f.errors;
    warnings += f.warnings;
  }
  s.errors = static_cast<uint32_t>(std::min<uint64_t>(errors, UINT32_MAX));
  s.warnings = static_cast<uint32_t>(std::min<uint64_t>(warnings, UINT32_MAX));
  return s;
}

} // namespace brenvo
