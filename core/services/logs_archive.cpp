// The log archive on libzip. libzip does all its I/O inside zip_close, so the
// entries' data and the archive's bytes both go through callbacks of ours:
// they read the files and write the sink themselves and remember which step
// failed, and the failure texts say which file or which part of the archive.
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/services/logs.h"
#include "platform/files.h"
#include "platform/process.h"

namespace brenvo {

Status MemorySink::write_at(uint64_t offset, const void* data, size_t n) {
  if (offset + n > bytes.size()) {
    try {
      bytes.resize(static_cast<size_t>(offset + n));
    } catch (const std::bad_alloc&) {
      return err(platform::sys_error_text(ENOMEM));
    }
  }
  std::copy_n(static_cast<const char*>(data), n, bytes.begin() + static_cast<ptrdiff_t>(offset));
  return {};
}

Status MemorySink::truncate(uint64_t size) {
  if (size < bytes.size())
    bytes.resize(static_cast<size_t>(size));
  return {};
}

Status FileSink::write_at(uint64_t offset, const void* data, size_t n) {
  if (Status s = file_.write_at(offset, std::string_view(static_cast<const char*>(data), n)); !s)
    return s;
  size_ = std::max(size_, offset + n);
  return {};
}

Status FileSink::truncate(uint64_t size) {
  if (size >= size_)
    return {};
  if (Status s = file_.truncate(size); !s)
    return s;
  size_ = size;
  return {};
}

namespace {

// libzip turns a larger announced size into a ZIP64 entry; the limit below
// keeps every entry a plain one (see the 4 GiB check while reading).
constexpr uint64_t kMaxPlainDeflate = 4293656963u;
constexpr uint64_t kEntryLimit = 0xFFFFFFFFu;

struct Entry;

// The archive as libzip sees it, and as the sink holds it: an entry found
// replaced at its turn is still written by libzip (with no data), but none
// of its bytes reach the sink, whatever follows moves down by its size, and
// its record is taken out of the central directory. So leaving a file out
// costs nothing more than the pass itself.
struct Run {
  explicit Run(ArchiveSink& s, size_t n) : sink(s), entries(n) {}
  ArchiveSink& sink;
  size_t entries;
  uint64_t pos = 0;     // where libzip writes
  uint64_t end = 0;     // the end of what libzip wrote
  uint64_t removed = 0; // bytes of left-out entries before pos
  uint64_t entry_start = 0;
  bool in_header = false;
  bool leaving_out = false;                            // the entry being written is left out
  std::vector<std::pair<uint64_t, uint64_t>> left_out; // libzip's [start, end) of each
  // With entries left out, the central directory is kept here and written
  // once it is whole, without their records.
  std::string directory;
  uint64_t directory_at = 0;
  bool again = false; // the directory could not be rewritten: make the archive anew
  // Where the writes are: before an entry's data (its local header), inside
  // an entry (its data and the header rewritten after it), or past the last
  // entry (the central directory). libzip rewrites a header between two seeks.
  enum class Phase { Start, Entry, Finish } phase = Phase::Start;
  size_t closed = 0;
  int seeks_since_close = -1;
  std::string entry; // the entry being copied
  std::string failure;
  zip_error_t error;

  void fail(std::string text) {
    if (failure.empty())
      failure = std::move(text);
  }
};

// Descriptors the archive holds at once. Past that, a file checked before
// its entry was added is closed and opened again, checked the same way, when
// libzip comes to it: a folder of thousands of logs never runs the process
// out of descriptors. One replaced in between is left out (see Run).
constexpr size_t kHeldOpen = 256;

struct Entry {
  Run* run;
  const LogPath* path;
  std::string name;
  platform::File file; // opened before the entry was added, read once
  platform::FileInfo info;
  uint64_t read = 0;
  bool left_out = false; // no longer the file collected at its turn
  zip_error_t error;

  Entry() { zip_error_init(&error); }
  ~Entry() { zip_error_fini(&error); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  // The text says what failed; libzip only needs to know that reading did.
  zip_int64_t failed(int e, std::string text) {
    run->fail("Не удалось прочитать " + name + ": " + std::move(text));
    zip_error_set(&error, ZIP_ER_READ, e);
    return -1;
  }
};

zip_int64_t entry_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<Entry*>(ud);
  switch (cmd) {
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_READABLE;
  case ZIP_SOURCE_STAT: {
    auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &e->error);
    if (!st)
      return -1;
    zip_stat_init(st);
    st->valid = ZIP_STAT_SIZE;
    // libzip stores an entry announced as empty instead of deflating it; the
    // sizes written come from what was read, not from this announcement.
    st->size = std::clamp<uint64_t>(e->info.size, 1, kMaxPlainDeflate);
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_OPEN: {
    e->run->phase = Run::Phase::Entry;
    e->run->in_header = false;
    e->run->entry = e->name;
    e->read = 0;
    // Opened again only below the folder and only as the file collected;
    // anything else by that name is never read.
    if (!e->file.is_open()) {
      platform::FileInfo again;
      const int opened = open_collected_log(*e->path, e->file, again);
      if (log_left_out(opened)) {
        e->left_out = true;
        e->run->leaving_out = true;
        return 0;
      }
      if (opened != 0)
        return e->failed(opened, platform::sys_error_text(opened));
    }
    return 0;
  }
  case ZIP_SOURCE_READ: {
    if (e->left_out)
      return 0;
    // Up to the size measured at the check: a log that grows meanwhile is
    // packed as it was, at the cost it had.
    const uint64_t left = e->info.size > e->read ? e->info.size - e->read : 0;
    if (left == 0)
      return 0;
    auto got = e->file.read(data, static_cast<size_t>(std::min<uint64_t>(len, left)));
    if (!got)
      return e->failed(EIO, got.error());
    e->read += *got;
    if (e->read >= kEntryLimit)
      return e->failed(EFBIG, "запись архива достигла 4 ГиБ");
    return static_cast<zip_int64_t>(*got);
  }
  case ZIP_SOURCE_CLOSE:
    e->file = platform::File();
    ++e->run->closed;
    e->run->seeks_since_close = 0;
    return 0;
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&e->error, data, len);
  case ZIP_SOURCE_FREE:
    return 0;
  default:
    zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, size_t at) {
  return get16(b, at) | uint32_t{get16(b, at + 2)} << 16;
}
void put16(std::string& b, size_t at, uint64_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& b, size_t at, uint64_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}

// The central directory without the records of the entries left out, every
// other entry's offset moved down by what was left out before it; none when
// it is not the plain form this knows (ZIP64 records, a ZIP64 end).
std::optional<std::string> without_left_out(const Run& r) {
  const std::string& d = r.directory;
  std::string out;
  out.reserve(d.size());
  size_t at = 0, kept = 0, left = 0;
  uint64_t before = 0; // bytes left out before the entry looked at
  for (; at + 46 <= d.size() && get32(d, at) == 0x02014b50;) {
    const size_t len = 46 + get16(d, at + 28) + get16(d, at + 30) + get16(d, at + 32);
    const uint32_t offset = get32(d, at + 42);
    if (at + len > d.size() || offset == 0xFFFFFFFFu)
      return std::nullopt;
    while (left < r.left_out.size() && r.left_out[left].first < offset)
      before += r.left_out[left].second - r.left_out[left].first, ++left;
    if (left < r.left_out.size() && r.left_out[left].first == offset) {
      at += len;
      continue;
    }
    std::string record = d.substr(at, len);
    put32(record, 42, offset - before);
    out += record;
    ++kept;
    at += len;
  }
  if (at + 22 > d.size() || get32(d, at) != 0x06054b50 || get16(d, at + 10) == 0xFFFF)
    return std::nullopt;
  std::string end = d.substr(at);
  const uint64_t directory_at = r.directory_at - r.removed;
  put16(end, 8, kept);
  put16(end, 10, kept);
  put32(end, 12, out.size());
  put32(end, 16, directory_at);
  out += end;
  return out;
}

zip_int64_t sink_cb(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<Run*>(ud);
  switch (cmd) {
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_WRITABLE;
  case ZIP_SOURCE_STAT:
    // Nothing to read: the archive is always made new.
    zip_error_set(&r->error, ZIP_ER_READ, ENOENT);
    return -1;
  case ZIP_SOURCE_COMMIT_WRITE: {
    if (r->left_out.empty())
      return 0;
    auto directory = without_left_out(*r);
    if (!directory) {
      r->again = true;
      zip_error_set(&r->error, ZIP_ER_WRITE, EINVAL);
      return -1;
    }
    const uint64_t at = r->directory_at - r->removed;
    Status s = r->sink.write_at(at, directory->data(), directory->size());
    if (s)
      s = r->sink.truncate(at + directory->size());
    if (!s) {
      r->fail("Не удалось сохранить архив: " + s.error());
      zip_error_set(&r->error, ZIP_ER_WRITE, EIO);
      return -1;
    }
    return 0;
  }
  case ZIP_SOURCE_OPEN:
  case ZIP_SOURCE_CLOSE:
  case ZIP_SOURCE_BEGIN_WRITE:
  case ZIP_SOURCE_ROLLBACK_WRITE:
  case ZIP_SOURCE_REMOVE:
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_READ:
  case ZIP_SOURCE_SEEK:
  case ZIP_SOURCE_TELL:
    return 0;
  case ZIP_SOURCE_WRITE: {
    if (r->phase == Run::Phase::Start && !r->in_header) {
      r->entry_start = r->pos;
      r->in_header = true;
    }
    Status s;
    if (r->phase == Run::Phase::Finish && !r->left_out.empty()) {
      if (r->directory.empty())
        r->directory_at = r->pos;
      const uint64_t at = r->pos - r->directory_at;
      if (r->pos < r->directory_at || at > r->directory.size())
        s = err(platform::sys_error_text(EINVAL));
      else
        r->directory.replace(static_cast<size_t>(at),
                             std::min<size_t>(len, r->directory.size() - at),
                             static_cast<const char*>(data), static_cast<size_t>(len));
    } else if (!r->leaving_out) {
      s = r->sink.write_at(r->pos - r->removed, data, static_cast<size_t>(len));
    }
    if (!s) {
      switch (r->phase) {
      case Run::Phase::Start:
        r->fail("Не удалось записать архив: " + s.error());
        break;
      case Run::Phase::Entry:
        r->fail("Не удалось прочитать " + r->entry + ": " + s.error());
        break;
      case Run::Phase::Finish:
        r->fail("Не удалось сохранить архив: " + s.error());
        break;
      }
      zip_error_set(&r->error, ZIP_ER_WRITE, EIO);
      return -1;
    }
    r->pos += len;
    r->end = std::max(r->end, r->pos);
    return static_cast<zip_int64_t>(len);
  }
  case ZIP_SOURCE_SEEK_WRITE: {
    auto* a = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &r->error);
    if (!a)
      return -1;
    int64_t base = a->whence == SEEK_SET   ? 0
                   : a->whence == SEEK_CUR ? static_cast<int64_t>(r->pos)
                                           : static_cast<int64_t>(r->end);
    if (base + a->offset < 0) {
      zip_error_set(&r->error, ZIP_ER_SEEK, EINVAL);
      return -1;
    }
    r->pos = static_cast<uint64_t>(base + a->offset);
    if (r->seeks_since_close >= 0 && ++r->seeks_since_close == 2) {
      // The entry's header has been rewritten: the next writes belong to
      // the next entry's header, or to the directory after the last entry.
      r->seeks_since_close = -1;
      if (r->leaving_out) {
        // Back at the entry's end: none of it is kept, what follows takes its place.
        r->leaving_out = false;
        r->left_out.emplace_back(r->entry_start, r->pos);
        r->removed += r->pos - r->entry_start;
      }
      r->in_header = false;
      r->phase = r->closed >= r->entries ? Run::Phase::Finish : Run::Phase::Start;
    }
    return 0;
  }
  case ZIP_SOURCE_TELL_WRITE:
    return static_cast<zip_int64_t>(r->pos);
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&r->error, data, len);
  default:
    zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

std::string zip_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

namespace {

std::string entry_name(const LogPath& p) { return log_id_of(p.rel); }

// One pass of libzip over the entries into the sink; `again` when entries
// were left out of an archive whose directory is not of the plain form: it
// is made anew without them.
Status write_entries(const std::vector<std::unique_ptr<Entry>>& entries, ArchiveSink& sink,
                     bool& again) {
  again = false;
  if (entries.empty()) {
    // libzip writes nothing for an archive without entries; an empty ZIP is
    // its end record alone.
    static const unsigned char kEnd[22] = {0x50, 0x4B, 0x05, 0x06};
    Status s = sink.write_at(0, kEnd, sizeof kEnd);
    if (!s)
      return err("Не удалось сохранить архив: " + s.error());
    return {};
  }
  Run run(sink, entries.size());
  zip_error_init(&run.error);
  struct ErrorFini {
    zip_error_t* e;
    ~ErrorFini() { zip_error_fini(e); }
  } fini{&run.error};

  zip_error_t open_error;
  zip_error_init(&open_error);
  zip_source_t* src = zip_source_function_create(sink_cb, &run, &open_error);
  if (!src) {
    std::string text = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    return err("Не удалось записать архив: " + text);
  }
  zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!za) {
    std::string text = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    zip_source_free(src);
    return err("Не удалось записать архив: " + text);
  }
  zip_error_fini(&open_error);

  for (auto& e : entries) {
    e->run = &run;
    Entry* raw = e.get();

    zip_source_t* es = zip_source_function(za, entry_cb, raw);
    if (!es) {
      std::string text = zip_text(za);
      zip_discard(za);
      return err("Не удалось записать архив: " + text);
    }
    zip_flags_t enc = ascii(raw->name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    zip_int64_t idx = zip_file_add(za, raw->name.c_str(), es, enc);
    if (idx < 0) {
      std::string text = zip_text(za);
      zip_source_free(es);
      zip_discard(za);
      return err("Не удалось записать архив: " + text);
    }
    auto i = static_cast<zip_uint64_t>(idx);
    // 1980-01-01 00:00:00 as DOS date 0x0021 and time 0; regular file 0644.
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za, i, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      std::string text = zip_text(za);
      zip_discard(za);
      return err("Не удалось записать архив: " + text);
    }
  }
  if (zip_close(za) != 0) {
    again = run.again;
    std::string text =
        run.failure.empty() ? "Не удалось сохранить архив: " + zip_text(za) : run.failure;
    zip_discard(za);
    return err(text);
  }
  return {};
}

} // namespace

Status write_log_archive(const std::vector<LogPath>& all, ArchiveSink& sink,
                         std::vector<LogPath>* packed, size_t newest) {
  // Every file is opened before its entry is added, so one that no longer
  // leads to what was collected is left out rather than written; each is read
  // through this one descriptor, never opened again by its name.
  const bool choosing = newest < all.size();
  std::vector<size_t> order;
  if (choosing) {
    order = newest_first(all);
  } else {
    order.resize(all.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
  }
  std::vector<std::unique_ptr<Entry>> entries;
  entries.reserve(std::min(all.size(), newest));
  for (size_t i : order) {
    if (entries.size() >= newest)
      break;
    const LogPath& p = all[i];
    auto e = std::make_unique<Entry>();
    e->path = &p;
    e->name = entry_name(p);
    int opened = open_collected_log(p, e->file, e->info);
    if (log_left_out(opened))
      continue;
    if (opened != 0)
      return err("Не удалось прочитать " + e->name + ": " + platform::sys_error_text(opened));
    if (entries.size() >= kHeldOpen)
      e->file = platform::File();
    entries.push_back(std::move(e));
  }
  if (choosing) // the archive keeps the paths' order
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return a->path < b->path; });
  for (;;) {
    bool again = false;
    Status written = write_entries(entries, sink, again);
    if (!again) {
      if (written && packed)
        for (const auto& e : entries)
          if (!e->left_out)
            packed->push_back(*e->path);
      return written;
    }
    // Left out like a file replaced before its check, and the archive made
    // again from its start: only for an archive past the plain form.
    std::erase_if(entries, [](const auto& e) { return e->left_out; });
    for (auto& e : entries)
      e->file = platform::File();
    if (Status s = sink.truncate(0); !s)
      return err("Не удалось записать архив: " + s.error());
  }
}

} // namespace brenvo
