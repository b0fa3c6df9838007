// Whole-file reading and whole-file replacement that a crash or a full disk
// can never leave half written: readers see the old text or the new one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brenvo {

// A stored record's file (the settings, the handbook preferences) is read
// whole as it is, whatever version wrote it, up to this size. No version
// comes near it: today's bounds keep a record under 2 MiB, and older ones
// held what a player typed. Past it the parsed value alone would take
// hundreds of megabytes, so such a file is no record of ours.
inline constexpr size_t kStoredFileReadBound = size_t(64) << 20;

// The system's message for errno e followed by " (os error e)".
std::string sys_error_text(int e);

// Whole-file read of a host path into out: 0 or the errno of the failed step.
// Only a regular file is read (EISDIR for a folder, EINVAL for a FIFO, socket
// or device), and opening never waits. A file of more than `bound` bytes, or
// one that grows past it while read, is EFBIG, read no further. A regular
// file's stat goes to `regular` when given, even when its read then fails.
int read_whole_file(const std::string& host_path, std::string& out, size_t bound = SIZE_MAX,
                    std::optional<struct stat>* regular = nullptr);
// The same with the system's text as the error.
Result<std::string> read_file_text(const std::string& host_path, size_t bound = SIZE_MAX);

// Writes text to a temporary file beside path (with mode when given, else
// path's mode when it exists, else 0644), fsyncs it and renames it over path.
// Returns 0 or the errno of the step that failed; the temporary file never
// stays behind. written, when given, gets the new file's status. The
// temporary is unnamed until it is complete, so a killed writer leaves nothing
// either; where the file system cannot make one it is path.tmp-PID-N.
int replace_file(const std::string& path, std::string_view text, struct stat* written = nullptr,
                 std::optional<unsigned> mode = std::nullopt);

// Where a store of path writes: the final target of a symbolic link (up to
// 40 links followed), else path itself.
std::string link_target(const std::string& path);

// What store_file refuses with instead of an errno: a symbolic link to
// something that is no regular file (a folder, a FIFO, a device), which is
// never written nor moved; a keep-aside with every kept name up to
// TARGET.damaged-99999 taken; and one whose notice cannot be written down
// for a folder at its name (store_notice_path).
inline constexpr int kStoreLinkToNoFile = -1;
inline constexpr int kStoreKeptNamesUsed = -2;
inline constexpr int kStoreNoticeIsFolder = -3;
inline constexpr unsigned kStoreKeptNamesMax = 99999;

// replace_file for a stored record's file. A symbolic link is left as it is
// and its target written, the temporary beside the target; only a regular
// file (or a missing one) is written through a link. With keep_aside,
// whatever is at the target now (a file, or a folder or FIFO in the file's
// own place) is first kept beside it as TARGET.damaged-N, N the first free
// number from 1, so no earlier one is replaced; kept_as gets that path. At
// every moment the name holds the old file or the new one: the old one is
// linked to its kept name before the new one is renamed over it (a folder
// is exchanged with the new file, then renamed). The player's words for the
// keep-aside, notice(kept), are written down beside the target before it
// and stay there until told (untold_notices, notices_told), so a store
// killed midway never loses them. 0, an errno or one of the kStore codes.
int store_file(const std::string& path, std::string_view text, bool keep_aside = false,
               std::string* kept_as = nullptr,
               const std::function<std::string(const std::string& kept)>& notice = {});

// Where path's store writes its keep-aside notices down: TARGET.damaged-notice.
std::string store_notice_path(const std::string& path);

// The keep-aside notices of path's store not told yet, oldest first.
std::vector<std::string> untold_notices(const std::string& path);
// They have been told: forgotten.
void notices_told(const std::string& path);

// At start, before anything reads path: mends what a store of it killed
// midway left. A kept name that is still the file itself is dropped (the
// next store keeps the file aside again), an original left under the staged
// name goes to its kept name, and the temporaries of dead writers beside
// the target (a link's target too), its notice record's included, are
// removed. What was kept and not told stays to be told. Only the target's
// own names are acted on: its kept names TARGET.damaged-N and its writers'
// temporaries TARGET.tmp-PID-N; a notice entry naming anything else is
// dropped untouched.
void mend_store(const std::string& path);

// For tests: called at each step of store_file, 1 the new text staged, 2 the
// notice written down, 3 the old file kept (linked, or exchanged), 4 the new
// file in place. A test stops the store there.
void set_store_step_hook(void (*hook)(int step));

// One file of a set that replace_files writes.
struct FileText {
  std::string path;
  std::string_view text;
};

// replace_file for a set: every file is written and synced to its temporary
// before the first rename, so a failure while writing leaves all of them as
// they were. A failed rename leaves the earlier ones replaced. 0 or the errno.
int replace_files(const std::vector<FileText>& files);

// Removes the temporaries NAME.tmp-PID-N of each of names in folder whose
// writer is no running copy of this program: what killed writers left.
void remove_stale_temporaries(const std::string& folder, const std::vector<std::string>& names);

// replace_file with the system's text as the error.
Status write_file_atomic(const std::string& host_path, std::string_view text,
                         std::optional<unsigned> mode = std::nullopt);

} // namespace brenvo
