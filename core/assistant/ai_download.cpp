// The model and engine downloader: resumed into a ".part" by range, sources
// tried in turn. A 206 is appended only when its Content-Range starts where
// the part ends (else the source is asked again from the first byte), a
// stream that brings no byte for the stall time fails instead of holding the
// server slot for ever, and a complete ".part" answered with 416 is kept and
// finished, not lost.
#include "core/assistant/ai_download.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/text.h"
#include "core/app/folders.h"
#include "core/app/runtime.h"
#include "core/assistant/ai_note.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace http = platform::http;

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";
constexpr const char* kAccept =
    "application/octet-stream,application/octet-stream;q=0.9,*/*;q=0.8";
// At most about four progress notes a second, however fast the chunks come.
constexpr auto kNoteInterval = std::chrono::milliseconds(250);
// Large reads and larger writes: a model is some 2 GB, and 16 KiB pieces
// would cost a receive, a poll and a write each.
constexpr size_t kReadSize = 512 << 10;
constexpr size_t kWriteSize = 1 << 20;
constexpr int kMaxRedirects = 20;

// None for a missing path or a folder, so a caller can tell "no file" from an empty one, which
// gives 0.
std::optional<uint64_t> size_of(const std::string& path) {
  auto info = platform::file_info(path);
  if (!info || info->kind != platform::FileKind::file)
    return std::nullopt;
  return info->size;
}

// "a.gguf" and "/a.gguf" both give an empty text: there is no folder to create, and
// ai_model_download skips that step.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The part lies in the destination's own folder, so the last step is a rename within it.
// "/d/m.gguf" gives "/d/m.gguf.part"; a name that is empty or not UTF-8 gives "/d/download.part".
std::string part_of(const std::string& destination) {
  auto slash = destination.rfind('/');
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  if (name.empty() || !valid_utf8(name))
    name = "download";
  std::string dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  return dir + name + ".part";
}

// Content-Type only when it is printable ASCII; other bytes count as none.
bool is_html_type(const std::optional<std::string>& type) {
  if (!type)
    return false;
  for (unsigned char c : *type)
    if ((c < 0x20 && c != '\t') || c > 0x7e)
      return false;
  return ascii_lower(*type).find("text/html") != std::string::npos;
}

// Catches a page sent under another content type. The bytes are decoded lossily because a binary
// file's first 64 need not be UTF-8.
bool looks_like_html(std::string_view first_chunk) {
  std::string head = ascii_lower(utf8_lossy(first_chunk.substr(0, 64)));
  return head.find("<!doctype") != std::string::npos || head.find("<html") != std::string::npos;
}

// The start of "bytes S-E/L"; none for anything else.
std::optional<uint64_t> content_range_start(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  std::string_view v = trim(*value);
  if (!v.starts_with("bytes "))
    return std::nullopt;
  v.remove_prefix(6);
  uint64_t n = 0;
  size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && i < 19; ++i)
    n = n * 10 + static_cast<uint64_t>(v[i] - '0');
  if (i == 0 || i >= v.size() || v[i] != '-')
    return std::nullopt;
  return n;
}

// A redirect may not leave https for plain http: the model has no digest.
std::function<bool(std::string_view)> no_downgrade(const std::string& source) {
  // The scheme is taken from the first address, so every hop is held to that one and not to the
  // hop before it. An http source may move to https; a target that does not parse is refused.
  auto p = http::parse_url(source);
  bool secure = p && p->scheme == "https";
  return [secure](std::string_view target) {
    auto t = http::parse_url(target);
    return t && (t->scheme == "https" || (!secure && t->scheme == "http"));
  };
}

// The ends that are not errors; those travel in the Result. from_source answers restart with a
// second run and takes body and full on to finish.
enum class Fetched {
  body,    // the body arrived whole: check its size
  restart, // the 206 did not continue the part: truncate and ask again
  full,    // 416 to a part that is already complete
};

// One source's request, run at most twice. It holds references only, so all four must outlive it,
// as they do in from_source.
struct Attempt {
  const DownloadJob& job;
  const AiConfig& config;
  const std::string& source;
  const std::string& part;

  // The head decides whether the body continues the part, replaces it or is not wanted; chunks
  // gather in `pending`. The callbacks can only stop the transfer, so they leave their reason in
  // the locals, and those are read before the outcome's own error: a stop they asked for is then
  // told by its cause.
  Result<Fetched> run(bool allow_resume) {
    uint64_t existing = allow_resume ? size_of(part).value_or(0) : 0;
    http::Client client;
    if (const auto& e = client.init_error())
      return err("Не удалось создать соединение: " + e->text());

    http::Request request = ai_http_get(source, config);
    request.headers.emplace_back("Accept", kAccept);
    request.receive_buffer = kReadSize;
    if (existing > 0) {
      // Offsets count from 0, so the part's size is the first byte missing: 1048576 bytes on disk
      // ask for "bytes=1048576-".
      request.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");
      emit_ai_note(*job.app, job.label + ": докачиваю с " + mib_text(existing) + " МБ",
                   job.progress_start);
    }

    std::optional<std::string> failure;
    std::optional<Fetched> early;
    bool html = false, stalled = false, resuming = false, first = true;
    platform::File out;
    // Received bytes not yet in the part; whatever ends the body, they are
    // written before the attempt ends, so a resume loses none of them.
    std::string pending;
    auto write_pending = [&]() -> Status {
      if (pending.empty())
        return {};
      // Cleared whether or not the write succeeded, so no bytes are offered to the file twice.
      Status w = out.write(pending);
      pending.clear();
      return w;
    };
    uint64_t total = 0, done = 0;
    // Taken from the runtime's clock, so a test's fake clock drives the stall and the note
    // interval without real waiting.
    auto last_note = runtime::clock().now();
    auto last_byte = last_note;

    http::Sink sink;
    sink.on_head = [&](const http::Head& head) {
      // Stands before the general status test, which would take 416 for a failure. Only a part of
      // at least the minimum size counts as complete.
      if (head.status == 416 && existing >= job.minimum_size) {
        early = Fetched::full;
        return false;
      }
      // This and the two tests below come before the file is opened, so an error answer or a page
      // leaves an earlier part as it was.
      if (head.status < 200 || head.status > 299) {
        failure = "Сервер модели ответил " + http::status_text(head.status);
        return false;
      }
      if (is_html_type(head.header("Content-Type"))) {
        failure = "Сервер модели отдал страницу, а не файл";
        return false;
      }
      // A 200 to a range request carries the whole file: resuming stays false and the part is
      // replaced, not appended to.
      resuming = head.status == 206 && existing > 0;
      // A missing or unreadable Content-Range is none, which differs from any number, so it
      // restarts too. With nothing on disk a 206 must start at 0.
      if (head.status == 206 && content_range_start(head.header("Content-Range")) != existing) {
        early = Fetched::restart;
        return false;
      }
      // A 206 gives the length of the rest only: 1000 bytes on disk and 3000 to come make 4000. 0
      // means the length is unknown.
      total = head.content_length ? *head.content_length + (resuming ? existing : 0) : 0;
      auto opened = platform::create_file(
          part, {resuming ? platform::Create::append : platform::Create::replace, 0644});
      if (!opened) {
        failure = "Не удалось записать модель: " + opened.error();
        return false;
      }
      out = std::move(*opened);
      // Before an append `pending` is below kWriteSize, so a chunk of up to kReadSize fits without
      // growing it.
      pending.reserve(kWriteSize + kReadSize);
      done = resuming ? existing : 0;
      last_note = last_byte = runtime::clock().now();
      return true;
    };
    sink.on_chunk = [&](std::string_view chunk) {
      // Only the file's own beginning is tested; a resumed stream starts in its middle, where
      // these bytes tell nothing.
      if (first && !resuming && looks_like_html(chunk)) {
        html = true;
        return false;
      }
      first = false;
      pending.append(chunk);
      if (pending.size() >= kWriteSize)
        if (auto w = write_pending(); !w) {
          failure = "Ошибка записи модели: " + w.error();
          return false;
        }
      // Counts bytes received, so it can run ahead of the part by what is still pending.
      done += chunk.size();
      auto now = runtime::clock().now();
      last_byte = now;
      if (now - last_note >= kNoteInterval) {
        last_note = now;
        // With no total there is no fraction to show: the bar stands at 0.35 of its span and only
        // the megabytes move.
        if (total > 0)
          emit_ai_note(*job.app, job.label + " " + mib_text(done) + " из " + mib_text(total) + " МБ",
                       ai_progress_pct(job.progress_start, job.progress_span,
                                       static_cast<double>(done) / static_cast<double>(total)));
        else
          emit_ai_note(*job.app, job.label + " " + mib_text(done) + " МБ",
                       ai_progress_pct(job.progress_start, job.progress_span, 0.35));
      }
      return true;
    };
    const auto stall = std::chrono::seconds(config.stall_timeout_s);
    // Silence before the head counts as much as silence within the body.
    sink.keep_going = [&] {
      if (runtime::clock().now() - last_byte >= stall) {
        stalled = true;
        return false;
      }
      return true;
    };

    http::Outcome outcome = client.send(request, sink);
    // Set only when the part was opened afresh for this body, so removing it loses no earlier
    // bytes.
    if (html) {
      (void)out.close();
      (void)platform::remove_file(part);
      return err("Сервер модели отдал страницу, а не файл");
    }
    if (early)
      return *early;
    if (!failure && out.is_open())
      if (auto w = write_pending(); !w)
        failure = "Ошибка записи модели: " + w.error();
    if (failure)
      return err(*failure);
    if (stalled && !outcome.head)
      return err("Сервер модели не ответил: нет ответа " + std::to_string(config.stall_timeout_s) +
                 " с");
    if (stalled)
      return err("Обрыв загрузки модели: нет данных " + std::to_string(config.stall_timeout_s) +
                 " с");
    if (outcome.end == http::Outcome::End::Failed) {
      if (!outcome.head)
        return err("Сервер модели не ответил: " + outcome.error->text());
      return err("Обрыв загрузки модели: " + outcome.error->text());
    }
    if (!out.is_open()) {
      // An empty body opens nothing; it still counts against the minimum.
      auto opened = platform::create_file(part, {platform::Create::replace, 0644});
      if (!opened)
        return err("Не удалось записать модель: " + opened.error());
      out = std::move(*opened);
    }
    // Synced before finish gives the file its final name. ai_model_download takes a file there by
    // its size alone, so bytes lost in a power cut would otherwise pass for a whole model.
    if (auto s = out.sync_data(); !s)
      return err("Ошибка записи модели: " + s.error());
    if (auto s = out.close(); !s)
      return err("Ошибка записи модели: " + s.error());
    return Fetched::body;
  }
};

// Measures the file on disk, which also serves a part found complete by 416, where this run wrote
// nothing. A short one stays as the part for the next source or call to resume: 850'000'000 bytes
// of 1'700'000'000 are told as 811 of 1621.
Status finish(const DownloadJob& job, const std::string& part) {
  uint64_t size = size_of(part).value_or(0);
  if (size < job.minimum_size)
    return err("Файл модели не докачался (" + mib_text(size) + " из " +
               mib_text(job.minimum_size) + " МБ)");
  // A failed removal is not told here; if the old file is in the way, the rename gives the reason.
  if (platform::exists(job.destination))
    (void)platform::remove_file(job.destination);
  if (int e = platform::rename_path(part, job.destination))
    return err("Не удалось сохранить модель: " + platform::sys_error_text(e));
  return {};
}

// The part belongs to the destination, not to the source: a mirror continues what the source
// before it left. All sources of a job must therefore serve the same bytes.
Status from_source(const DownloadJob& job, const AiConfig& c, const std::string& source) {
  const std::string part = part_of(job.destination);
  // An unfinished file under the final name is resumed.
  auto dest_size = size_of(job.destination);
  // Only when there is no part yet, as the rename could put this file in place of a longer one.
  if (dest_size && *dest_size < job.minimum_size && !platform::exists(part))
    (void)platform::rename_path(job.destination, part);

  Attempt attempt{job, c, source, part};
  auto got = attempt.run(true);
  if (got && *got == Fetched::restart) {
    // The bytes would land in the wrong place: start the file over.
    (void)platform::remove_file(part);
    got = attempt.run(false);
    // The second run asked for no range, so a 206 that still starts elsewhere is an error; asking
    // again could go on without end.
    if (got && *got == Fetched::restart)
      return err("Сервер модели ответил " + http::status_text(206));
  }
  if (!got)
    return err(got.error());
  return finish(job, part);
}

} // namespace

// The stall limit is not set here; Attempt keeps it through its sink.
http::Request ai_http_get(const std::string& url, const AiConfig& c) {
  http::Request request = http::get(url, kUserAgent);
  request.connect_timeout_seconds = c.connect_timeout_s;
  request.max_redirects = kMaxRedirects;
  request.redirect_allowed = no_downgrade(url);
  return request;
}

// Rounded to whole units of 1048576 bytes: 1'700'000'000 gives "1621".
std::string mib_text(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Already in host form, so model_path adds the name with a plain slash and converts nothing more.
std::string ai_dir() {
  return platform::host_path(
      platform::path_join(platform::path_join(app_data_dir(), "dirudoz"), "ai"));
}

std::string model_path() { return ai_dir() + "/" + kModelFileName; }

Status model_file_check(const std::string& path) {
  auto file = platform::open_for_reading(path, platform::OpenWait::no_wait);
  if (!file)
    return err("Не открылась модель: " + file.error());
  char magic[4];
  size_t got = 0;
  // One read may bring fewer bytes than asked for; 0 is the end of a file shorter than the four.
  while (got < sizeof magic) {
    auto n = file->read(magic + got, sizeof magic - got);
    if (!n || *n == 0)
      return err("Модель скачалась повреждённой");
    got += *n;
  }
  // Only four bytes read and found wrong condemn the file; one that cannot be opened or read
  // stays. It is closed first because Windows can refuse to delete an open file.
  if (std::string_view(magic, 4) == "GGUF")
    return {};
  (void)file->close();
  (void)platform::remove_file(path);
  return err("Файл модели повреждён, скачай ещё раз");
}

// The size goes first, so an unfinished file is not opened. This is more than a question: a file
// large enough but with wrong first bytes is deleted by the check.
bool model_ready(const AiConfig& c) {
  auto size = size_of(model_path());
  return size && *size >= c.model_min_size && model_file_check(model_path());
}

// Clears out other models' files and keeps the current model and its part, which a download may
// still resume.
void model_dir_cleanup() {
  const std::string dir = ai_dir();
  auto entries = platform::list_folder(dir, platform::Links::keep);
  if (!entries)
    return;
  const std::string part = std::string(kModelFileName) + ".part";
  for (const auto& e : *entries) {
    if (!valid_utf8(e.name) || e.name == kModelFileName || e.name == part)
      continue;
    std::string lower = ascii_lower(e.name);
    // A ".part" must also name qwen, since other downloads may keep theirs here:
    // "Qwen-old.gguf.part" goes, "llama.zip.part" stays.
    if (lower.ends_with(".gguf") || (lower.find("qwen") != std::string::npos && lower.ends_with(".part")))
      (void)platform::remove_path(dir + "/" + e.name);
  }
}

// Goes by size alone: a destination of the minimum size is success without a request, and its
// content is model_file_check's matter. Otherwise the sources are tried in order until one
// finishes.
Status ai_model_download(const DownloadJob& job, const AiConfig& c) {
  if (auto size = size_of(job.destination); size && *size >= job.minimum_size)
    return {};
  if (std::string parent = parent_of(job.destination); !parent.empty())
    if (int e = platform::create_folders(parent))
      return err("Не удалось создать папку модели: " + platform::sys_error_text(e));
  // Told only when the job has no sources; otherwise the last source's reason replaces it, and
  // earlier ones are not told.
  std::string last = "Сервер модели не ответил";
  for (size_t i = 0; i < job.sources.size(); ++i) {
    if (i > 0)
      emit_ai_note(*job.app, "Пробую другое зеркало…", job.progress_start);
    Status s = from_source(job, c, job.sources[i]);
    if (s)
      return {};
    last = s.error();
  }
  return err(last);
}

} // namespace brenvo
