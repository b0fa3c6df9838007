// Saving the client's logs as an archive, uploading them as a report, and the
// four log commands.
#include <cerrno>

#include "brenvo/build_config.h"
#include "base/files.h"
#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "base/json_strict.h"
#include "core/services/logs.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

using nlohmann::json;
using nlohmann::ordered_json;

// Fixed widths with zero padding make the stamps sort by time, and hyphens stand where a clock
// time would have colons, which Windows refuses in file names. tm counts years from 1900 and
// months from 0, so tm_year 125 and tm_mon 0 print as 2025-01.
std::string format_stamp(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string local_stamp() {
  return format_stamp(platform::local_time(std::time(nullptr)));
}

// Only the part after the last slash or backslash is examined, so a dot in a folder name is not
// taken for an extension. "logs" and "logs.tar" both become "logs.zip", while "logs.ZIP" stays as
// it is.
std::string with_zip_extension(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::string_view name = std::string_view(path).substr(start);
  // A path that ends in a separator or in a dot folder names no file, so there is nothing to
  // extend.
  if (name.empty() || name == "." || name == "..")
    return path;
  size_t dot = name.rfind('.');
  // A leading dot belongs to the name and starts no extension: ".logs" becomes ".logs.zip".
  if (dot == std::string_view::npos || dot == 0)
    return path + ".zip";
  if (ascii_lower(name.substr(dot + 1)) == "zip")
    return path;
  // dot counts from the start of the name, so start is added to keep the folders and the dot
  // itself.
  return path.substr(0, start + dot + 1) + "zip";
}

Result<std::string> export_logs_task(const std::string& target) {
  auto rage = rage_folder_for_logs();
  if (!rage)
    return err("Папка RAGE MP не указана");
  auto paths = collect_client_logs(*rage);
  if (paths.empty())
    return err("Логи ещё не появились");

  const std::string host = platform::host_path(target);
  size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0) // a failure shows at the create below
    (void)platform::create_folders(host.substr(0, slash));
  if (platform::is_folder(host))
    return err("Не удалось создать архив: " + platform::sys_error_text(EISDIR));

  // The archive goes to a temporary file beside the target and replaces it
  // only when whole, so a failed export never spoils a file the player chose
  // to overwrite.
  auto pending = platform::PendingFile::beside(host);
  if (!pending)
    return err("Не удалось создать архив: " + pending.error());
  // Every log collected: the export has no size bound, and it is where a
  // report too large to upload sends the player.
  FileSink sink(pending->file());
  Status written = write_log_archive(paths, sink);
  if (!written)
    return err(written.error());
  if (Status saved = pending->commit(); !saved)
    return err("Не удалось сохранить архив: " + saved.error());
  return target;
}

unsigned report_timeout_seconds() {
  return endpoint_timeout_s("reportTimeoutSeconds", kReportTimeoutSeconds);
}

bool report_size_allowed(uint64_t size) { return size <= kReportMaxBytes; }

Result<PackedLogs> pack_logs_task() {
  auto rage = rage_folder_for_logs();
  if (!rage)
    return err("Папка RAGE MP не указана");
  auto paths = collect_client_logs(*rage);
  if (paths.empty())
    return err("Логи ещё не появились");
  // The files the summary lists go up (the 200 newest), not all the walk
  // found, so an upload stays within its bound; the counts are
  // of the files the archive holds, each opened again and checked as
  // collected: never of one the archive left out.
  MemorySink sink;
  std::vector<LogPath> packed;
  Status written = write_log_archive(paths, sink, &packed, kSummaryFiles);
  if (!written)
    return err(written.error());
  LogsSummary summary = logs_summary_of(*rage, packed);
  // Measured on the finished archive, since the packed size is not known before it is written; a
  // size equal to the limit still passes.
  if (!report_size_allowed(sink.bytes.size()))
    return err("Архив слишком большой — скачайте логи и отправьте вручную");
  PackedLogs out;
  out.archive = std::move(sink.bytes);
  out.name = "logs-" + local_stamp() + ".zip";
  out.errors = summary.errors;
  out.warnings = summary.warnings;
  return out;
}

std::string logs_report_path() { return platform::path_join(app_data_dir(), "logs-report.json"); }

// Gives the text to show while the pause lasts, or nothing when a report may go. A record that is
// missing, broken or holds no whole, non-negative "at" does not hold a report back. Both times are
// Unix seconds.
std::optional<std::string> report_pause_text(const std::optional<std::string>& record,
                                             uint64_t now) {
  if (!record)
    return std::nullopt;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // ends at the next check.
  json doc = json::parse(*record, nullptr, false);
  if (!doc.is_object())
    return std::nullopt;
  auto it = doc.find("at");
  if (it == doc.end())
    return std::nullopt;
  uint64_t at;
  if (it->is_number_unsigned())
    at = it->get<uint64_t>();
  else if (it->is_number_integer() && it->get<int64_t>() >= 0)
    at = static_cast<uint64_t>(it->get<int64_t>());
  else
    return std::nullopt;
  // A record later than now, as after the clock is set back, counts as zero seconds elapsed. A
  // plain unsigned subtraction would wrap to a huge number and end the pause at once.
  const uint64_t elapsed = now > at ? now - at : 0;
  if (elapsed >= kReportPauseSeconds)
    return std::nullopt;
  // Integer division gives whole minutes: 0 seconds elapsed gives 359 / 60 = 5, 239 gives 2 and
  // 240 gives 1.
  return "Подождите ещё " + std::to_string((359 - elapsed) / 60) + " мин";
}

// The pause record is written last and only after a 2xx status, so a failed upload can be tried
// again at once. Failing to write the record does not fail a report that was already accepted.
Status upload_logs_report(const PackedLogs& packed) {
  namespace http = platform::http;
  http::Client client;
  if (client.init_error())
    return err(client.init_error()->text());
  std::vector<http::FormPart> parts = {
      {"version", build::kVersion, "", ""},
      {"errors", std::to_string(packed.errors), "", ""},
      {"warnings", std::to_string(packed.warnings), "", ""},
      {"file", packed.archive, packed.name, ""},
  };
  http::Request req = http::post_form(api_base_url() + "/api/launcher/logs", std::move(parts));
  req.timeout_seconds = report_timeout_seconds();
  std::string body;
  http::Outcome out = client.fetch(req, body);
  // Without a head there was no HTTP answer. Once there is one, the status alone decides success,
  // even if the body broke off.
  if (!out.head)
    return err("Нет связи с сервером");
  const int status = out.head->status;
  if (status < 200 || status > 299) {
    // A body that was not read whole is replaced by JSON null, so the server's own "error" text is
    // passed on only when it arrived complete and is a string.
    json doc = out.ok() ? json::parse(body, nullptr, false) : json();
    if (doc.is_object()) {
      auto it = doc.find("error");
      if (it != doc.end() && it->is_string())
        return err(it->get<std::string>());
    }
    return err("Не удалось отправить логи");
  }
  (void)platform::create_folders(platform::host_path(app_data_dir()));
  (void)write_file_atomic(platform::host_path(logs_report_path()),
                          "{\"at\":" + std::to_string(unix_now()) + "}");
  return {};
}

namespace {

Result<std::string> logs_summary(CommandContext&) {
  LogsSummary s;
  try {
    s = logs_summary_build();
  } catch (const std::exception&) {
    s = LogsSummary{}; // never a rejection
  }
  return to_answer(ordered_json(s));
}

struct LogsReadArgs {
  std::string id;
};

Result<std::string> logs_read(CommandContext&, const LogsReadArgs& a) {
  auto view = read_log_task(a.id);
  if (!view)
    return err(view.error());
  return log_view_json(*view);
}

Result<std::string> logs_export(CommandContext& c) {
  shell::DialogOptions opts;
  opts.title = "Сохранить архив логов";
  opts.default_name = "logs-" + local_stamp() + ".zip";
  opts.filters = {{"ZIP-архив", {"zip"}}};
  auto chosen = c.app.dialogs().save_file(opts);
  // No path chosen is answered with JSON null, not with an error.
  if (!chosen)
    return std::string("null");
  auto saved = export_logs_task(with_zip_extension(*chosen));
  if (!saved)
    return err(saved.error());
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so they are replaced
  // in the answer only; the file keeps its name.
  return to_answer(json(utf8_lossy(*saved)));
}

// The pause is checked first, so a report sent too soon costs neither packing nor network. An
// unreadable record counts as none. The record read here is the one upload_logs_report writes.
Result<std::string> logs_report(CommandContext&) {
  auto record = read_file_text(platform::host_path(logs_report_path()));
  auto pause =
      report_pause_text(record ? std::optional<std::string>(*record) : std::nullopt, unix_now());
  if (pause)
    return err(*pause);
  auto packed = pack_logs_task();
  if (!packed)
    return err(packed.error());
  Status sent = upload_logs_report(*packed);
  if (!sent)
    return err(sent.error());
  return std::string("null");
}

} // namespace

void register_logs_commands(CommandRegistry& r) {
  r.add("logs_summary", RunMode::Task, logs_summary);
  r.add("logs_read", RunMode::Task, logs_read, field<&LogsReadArgs::id>("id", arg::text));
  r.add("logs_export", RunMode::Task, logs_export);
  r.add("logs_report", RunMode::Task, logs_report);
}

} // namespace brenvo
