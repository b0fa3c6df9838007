// File work of the core, on host paths: looking at paths, listing and
// measuring folders, reading, writing, copying and removing files. Errors are
// the system's message with its code, or the bare errno where the caller
// decides by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace platform {

using brenvo::read_file_text;
using brenvo::read_whole_file;
using brenvo::replace_file;
using brenvo::write_file_atomic;

// ---- Looking at paths -------------------------------------------------------

enum class FileKind { file, folder, link, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  uint64_t size = 0;
  int64_t modified = 0;           // whole Unix seconds, negative before 1970
  uint64_t links = 1;             // names the file has: more than one may lie elsewhere
  uint64_t device = 0, inode = 0; // what the file is, whichever name led to it
  uint32_t owner = 0;             // the owning user's id
};

// Whether a link is described by what it points to or as the link itself.
enum class Links { follow, keep };

// Fails for a missing path, a broken link followed, or no access.
brenvo::Result<FileInfo> file_info(const std::string& host, Links links = Links::follow);

bool is_file(const std::string& host);   // a regular file, links followed
bool is_folder(const std::string& host); // a folder, links followed
bool exists(const std::string& host);    // anything at all, a dangling link too

// Absolute, every link resolved; none when the path does not exist.
std::optional<std::string> canonical_path(const std::string& host);
// Links resolved as far as the path exists, the rest normalised as text;
// none when the part that exists cannot be resolved.
std::optional<std::string> resolved_path(const std::string& host);

// ---- Folders ------------------------------------------------------------------

struct FolderEntry {
  std::string name;
  // None when the entry could not be looked at: gone meanwhile, or a broken
  // link followed.
  std::optional<FileInfo> info;
};

// The entries in the system's order, "." and ".." left out; none when the
// folder cannot be listed. With `opened`, also what the folder listed is.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& host, Links links,
                                                    FileInfo* opened = nullptr);

// Bytes below the folder (a link to one is listed): files and links at their
// own size, links inside never followed; 0 when it cannot be listed.
uint64_t folder_size(const std::string& host);

// The folder and its missing parents; 0 or the errno.
int create_folders(const std::string& host);

// Removes what stands at host, a folder's entries before the folder, never
// following a link. remove_one removes one path and may refuse; the walk goes
// on past what cannot be listed or removed.
void remove_tree(const std::string& host,
                 const std::function<bool(const std::string&)>& remove_one);
// One file, link or empty folder; false when nothing was removed.
bool remove_path(const std::string& host);

// ---- Whole files --------------------------------------------------------------

// Unlinks a file or link (never a folder); 0 or the errno.
int remove_file(const std::string& host);
// rename(2): within one file system only; 0 or the errno (EXDEV across them).
int rename_path(const std::string& from, const std::string& to);
// The same, but EEXIST when anything stands at to already: nothing is replaced.
int rename_no_replace(const std::string& from, const std::string& to);
// link(2): a second name for the file at from, never replacing what stands
// at to; 0 or the errno.
int hard_link(const std::string& from, const std::string& to);
// The bytes and permission bits of from to to, replacing it (a link at to
// is refused), synced before it is closed; 0 or the errno.
int copy_file(const std::string& from, const std::string& to);
// Appends text in one write, the file made (0644) when missing, so the lines
// of writers at the same time never interleave; false when it was not written.
bool append_to_file(const std::string& host, std::string_view text);

// ---- Open files ---------------------------------------------------------------

// An open file of ours, closed when it goes.
class File {
public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, to hand the file to a start (start_child_fd); it stays ours.
  int native() const { return fd_; }

  // Up to n bytes at the current position; 0 at the end.
  brenvo::Result<size_t> read(void* buf, size_t n);
  // Up to n bytes at offset, the position untouched; 0 at the end.
  brenvo::Result<size_t> read_at(uint64_t offset, void* buf, size_t n);
  // The bytes from offset up to end, fewer when the file ends first: a file
  // that grows meanwhile costs only what was asked for.
  brenvo::Result<std::string> read_from(uint64_t offset, uint64_t end);
  // The same up to the size the file has as the read begins.
  brenvo::Result<std::string> read_from(uint64_t offset);
  // All of data at the current position.
  brenvo::Status write(std::string_view data);
  // All of data at offset, the position untouched.
  brenvo::Status write_at(uint64_t offset, std::string_view data);
  // Cut (or grown with zeros) to size bytes, the position untouched.
  brenvo::Status truncate(uint64_t size);
  // What the open file is, whatever its name holds by now.
  brenvo::Result<FileInfo> info() const;
  // The absolute path the open file has now, wherever it was opened; none
  // when it has none (removed meanwhile).
  std::optional<std::string> location() const;
  // Data and metadata on the disk (sync_data: data and the size only).
  brenvo::Status sync();
  brenvo::Status sync_data();
  // A read-only handle of this same open file, never looked up by name.
  brenvo::Result<File> reopen_for_reading() const;
  // Closes now and reports the close itself, which may be the first to see a
  // failed write.
  brenvo::Status close();

  // Takes over an open descriptor.
  static File adopt(int fd);

private:
  int fd_ = -1;
};

// A FIFO or device named like a file: a waiting open blocks until a writer
// comes; a no_wait open never holds the thread (its reads end at once).
enum class OpenWait { wait, no_wait };

brenvo::Result<File> open_for_reading(const std::string& host, OpenWait wait = OpenWait::wait);

// Whether a walk below a folder may pass into a file system (or a bind
// mount) mounted inside it.
enum class Mounts { cross, stay };

// Opens rel ('/' separated) below folder for reading, never following a link
// on the way, the last component included, and never leaving the folder: what
// is opened is what stands at that place now, whatever was checked before.
// 0, ELOOP for a link on the way, EXDEV for a ".." out of it (or, with
// Mounts::stay, onto another mount), or the errno.
int open_below(const std::string& folder, std::string_view rel, OpenWait wait, File& out,
               Mounts mounts = Mounts::cross);

// The same walk below folder for the other steps on a name, each done through
// the descriptor of the folder that holds rel's last component, so a link
// swapped in on the way is refused (ELOOP) rather than followed out. 0 or the
// errno.
// Unlinks the file or link at rel (never a folder, EISDIR).
int remove_below(const std::string& folder, std::string_view rel);
// Makes the folder rel when missing; one standing there already must be a
// folder itself, not a link to one (ELOOP) nor a file (ENOTDIR).
int make_folder_below(const std::string& folder, std::string_view rel);
// rename(2) of the host path from to rel, EEXIST when anything stands there.
int move_below(const std::string& from, const std::string& folder, std::string_view rel);
// A new file at rel for writing, EEXIST when anything stands there.
int create_below(const std::string& folder, std::string_view rel, File& out);

enum class Create {
  fresh,   // only where nothing stands yet, a link included
  replace, // truncated or made; a link at the path is refused
  append,  // writes go to the end; made when missing
};

struct NewFile {
  Create how = Create::fresh;
  unsigned mode = 0666; // narrowed by the umask unless exact
  bool exact_mode = false;
};

// Opened for writing.
brenvo::Result<File> create_file(const std::string& host, NewFile how);

// A new file beside target, hidden under a name of its own, that takes the
// target's place only when committed: until then the target stays as it was,
// and an uncommitted file is removed when this goes.
class PendingFile {
public:
  // Fails when no such file can be made beside the target.
  static brenvo::Result<PendingFile> beside(const std::string& target);
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  File& file() { return file_; }
  const std::string& path() const { return path_; }
  // Synced, closed and renamed over the target.
  brenvo::Status commit();

private:
  PendingFile(File file, std::string path, std::string target);
  File file_;
  std::string path_, target_;
  bool committed_ = false;
};

} // namespace platform
