// The RAGE Multiplayer client's logs: finding them and counting their levels,
// showing one file, packing them into a ZIP archive to save or to upload.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

#include "platform/files.h"

namespace brenvo {

class CommandRegistry;

// ---- Discovery and summary ------------------------------------------------

struct LogFileEntry {
  std::string id;   // relative to the client folder, '/' separated
  std::string name; // last component; "log" when not valid UTF-8
  uint64_t size = 0;
  int64_t modified = 0; // whole Unix seconds, 0 before 1970
  uint32_t errors = 0;
  uint32_t warnings = 0;
};

struct LogsSummary {
  bool available = false;
  std::optional<std::string> folder;
  std::vector<LogFileEntry> files;
  uint32_t errors = 0;
  uint32_t warnings = 0;
};

void to_json(nlohmann::ordered_json& j, const LogFileEntry& e);
void to_json(nlohmann::ordered_json& j, const LogsSummary& s);

// One collected file: its host path and its path relative to the client
// folder as raw bytes ('/' separated), as the walk reached it; and what was
// checked: the canonical client folder, the file's path below it with every
// link resolved, and what the file was (its device and inode) and measured.
struct LogPath {
  std::string host;
  std::string rel;
  std::string root;
  std::string below;
  platform::FileInfo info;
};

// Whether canonical path lies in canonical folder, component by component.
bool path_within(const std::string& path, const std::string& folder);

// The detected client folder when it is an existing directory, as detected.
std::optional<std::string> rage_folder_for_logs();

// The folder itself (no limit), then "logs" (depth 6), "clientdata" and
// "debug" (depth 3) while fewer than 10,000 paths are held; sorted by path
// components, duplicates removed. Only regular files whose canonical path
// lies inside the canonical folder are taken: a link out of the folder is
// skipped, so nothing from elsewhere is ever read, archived or uploaded.
std::vector<LogPath> collect_client_logs(const std::string& rage_folder);

#ifdef BRENVO_TESTING
// Runs when a collection is done, before any collected file is opened: where
// the folder may change under what was collected.
extern std::function<void()> logs_collected_for_test;
// Runs once a log was opened and measured, before a byte of it is read:
// where another program may go on writing it. The folder and rel as opened.
extern std::function<void(const std::string&, std::string_view)> log_opened_for_test;
#endif

// Opens rel ('/' separated, no link in it) below the canonical client folder
// for reading, never following a link (the last component included), never
// leaving the folder and never waiting (a FIFO cannot hold the thread), so
// what is read is what stands there now. With `expected`, that must still be
// the file collected (device and inode), else ESTALE. It must be a regular
// file (EISDIR, EINVAL) with no second name, which may lie anywhere (EXDEV).
// 0 or the errno; ELOOP or EXDEV when it would lead out of the folder.
int open_log_below(const std::string& folder, std::string_view rel,
                   const platform::FileInfo* expected, platform::File& file,
                   platform::FileInfo& info);
// The collected file, opened as above.
int open_collected_log(const LogPath& p, platform::File& file, platform::FileInfo& info);
// Whether an open failure says the name no longer leads to the file
// collected inside the folder (it leads out, to another file, or to nothing
// at all): such a file is left out, not failed on.
bool log_left_out(int error);

// The text that names a collected file, as its id and its archive entry:
// rel ('/' separated) as UTF-8, with each byte that is not part of valid
// UTF-8, each '\\' and each '%' followed by two hex digits written as %XX,
// so two files never share a name and the viewer finds the file again.
std::string log_id_of(std::string_view rel);
// One component of an id (a piece between separators) as the bytes of the
// name: %XX decoded, any other '%' itself; none when that is no name of a
// file below the folder (".", "..", a '/' or a NUL in it).
std::optional<std::string> log_id_component(std::string_view piece);

// "log" extension; or "txt" or none with "log" in the name (ASCII case-insensitive).
bool is_log_file(std::string_view file_name);

// "error", "warn", "debug", "info" or "other" by the line's markers.
const char* log_level_of(std::string_view line);

// The summary lists this many of the newest files.
inline constexpr size_t kSummaryFiles = 200;

// Indices of the paths with a name, newest first by what the collection saw,
// those of one time by id: the order in which the summary lists them and the
// archives take them.
std::vector<size_t> newest_first(const std::vector<LogPath>& paths);

// The whole summary; the empty one when there is no client folder.
LogsSummary logs_summary_build();
// The summary of these files, collected from the client folder rage_folder,
// each opened and checked as collected.
LogsSummary logs_summary_of(const std::string& rage_folder, const std::vector<LogPath>& paths);

// Error and warning lines of one file: lines split at "\n" (one "\r" before
// it dropped), lines that are not valid UTF-8 not counted. A read error ends
// the count with what was gathered.
struct LevelCounts {
  uint32_t errors = 0;
  uint32_t warnings = 0;
};
// Reads at most the size the file has as the count begins.
LevelCounts count_file_levels(platform::File& file);
// The same through the caller's buffer (of any size: a line longer than it
// is carried over in a few bytes, not held whole), reading at most `limit`
// bytes: the size the file had when it was opened, so one that grows while
// it is counted costs only what it had.
LevelCounts count_file_levels(platform::File& file, std::span<char> buffer, uint64_t limit);
// The same over text made of whole lines, each ending in "\n".
LevelCounts count_text_levels(std::string_view lines);

// ---- The viewer -----------------------------------------------------------

struct LogLine {
  uint32_t n = 0;
  std::string_view level;
  std::string_view text; // into the view's text
};

struct LogView {
  std::string id;
  std::string name;
  bool truncated = false;
  std::vector<LogLine> lines;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  std::shared_ptr<const std::string> text; // what the lines are cut from
};

// The answer: compact JSON, members in order, written straight from the view;
// the JSON library's error when a text is not valid UTF-8.
Result<std::string> log_view_json(const LogView& v);

inline constexpr uint64_t kLogReadBytes = 2097152;
inline constexpr size_t kLogViewLines = 8000;


// The number of the first line read from a file of `size` bytes.
uint32_t first_line_number(uint64_t size);

// Builds the view of text read from a file of `size` bytes (the tail when
// the file was longer than the read limit): the last 8000 lines, numbered by
// their true index, counts over every line.
LogView build_log_view(std::string id, std::string name, uint64_t size, std::string bytes);

// The file named by id inside the client folder, or the failure text.
Result<LogView> read_log_task(const std::string& id);

#ifdef BRENVO_TESTING
// Runs between the path's check and its open, where a link may be swapped in.
extern std::function<void()> read_log_gap_for_test;
#endif

// ---- Archive, export and report -------------------------------------------

// A seekable byte sink the archive is written into. Errors are system texts.
class ArchiveSink {
public:
  virtual ~ArchiveSink() = default;
  virtual Status write_at(uint64_t offset, const void* data, size_t n) = 0;
  virtual uint64_t size() const = 0;
  // Drops what lies from size on (0: the archive is made again from its
  // first byte).
  virtual Status truncate(uint64_t size) = 0;
};

class MemorySink : public ArchiveSink {
public:
  Status write_at(uint64_t offset, const void* data, size_t n) override;
  uint64_t size() const override { return bytes.size(); }
  Status truncate(uint64_t size) override;
  std::string bytes;
};

class FileSink : public ArchiveSink {
public:
  explicit FileSink(platform::File& file) : file_(file) {}
  Status write_at(uint64_t offset, const void* data, size_t n) override;
  uint64_t size() const override { return size_; }
  Status truncate(uint64_t size) override;

private:
  platform::File& file_;
  uint64_t size_ = 0;
};

// One deflated entry per path, in the paths' order, named by its relative
// path, dated 1980-01-01 00:00:00, mode 0644, the UTF-8 flag only for names
// outside ASCII. A file that is no longer the one collected (replaced, gone),
// before its turn or at it, is left out, in the same one pass over the
// files; `packed`, when given, receives the paths whose entries were written.
// With `newest`, only that many are packed, taken newest first as the summary
// lists them, so one left out before its entry was added makes room for the
// next.
Status write_log_archive(const std::vector<LogPath>& paths, ArchiveSink& sink,
                         std::vector<LogPath>* packed = nullptr, size_t newest = SIZE_MAX);

// "2024-06-10_09-05-03" from local time.
std::string format_stamp(const std::tm& t);
std::string local_stamp();

// The dialog's answer with its extension forced to "zip" (any letter case kept).
std::string with_zip_extension(const std::string& path);

// Writes the archive of every client log collected to target, through a
// temporary file beside it, renamed over it at the end; answers target.
Result<std::string> export_logs_task(const std::string& target);

struct PackedLogs {
  std::string archive;
  std::string name;
  uint32_t errors = 0;
  uint32_t warnings = 0;
};

inline constexpr uint64_t kReportMaxBytes = 8388608;
inline constexpr uint64_t kReportPauseSeconds = 300;
// The upload's whole bound: 45 s (a test build may shorten it with the
// override "reportTimeoutSeconds").
inline constexpr unsigned kReportTimeoutSeconds = 45;
unsigned report_timeout_seconds();

// Whether an archive of this many bytes may be uploaded.
bool report_size_allowed(uint64_t size);

// The files the summary lists (the 200 newest) in memory, with the summary's
// counts of what was packed.
Result<PackedLogs> pack_logs_task();

// The data folder joined with "logs-report.json".
std::string logs_report_path();

// The pause text when the record (the file's text, none when unreadable)
// says the last upload was less than 300 s before now; none otherwise.
std::optional<std::string> report_pause_text(const std::optional<std::string>& record,
                                             uint64_t now);

// The upload of a packed archive; null text on success. Writes the record.
Status upload_logs_report(const PackedLogs& packed);

// logs_summary, logs_read, logs_export, logs_report.
void register_logs_commands(CommandRegistry& registry);

} // namespace brenvo
