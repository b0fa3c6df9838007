// The update download as a chain: the manifest and its signature are checked
// before anything is fetched, the body is held in memory and checked against
// the signed sum and size, and only then is anything written or started.
#include <filesystem>

#include "core/app/dispatch.h"
#include "base/files.h"
#include "core/app/folders.h"
#include "base/json_strict.h"
#include "core/services/release_verify.h"
#include "base/text.h"
#include "core/services/update.h"
#include "core/services/update_check.h"
#include "platform/http.h"
#include "platform/paths.h"

namespace brenvo {

namespace http = platform::http;

namespace {

constexpr const char* kDownloadName = kUpdateDownloadName;
constexpr const char* kMismatch = "контрольная сумма не совпала";

std::string string_member(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint64_t size_member(const nlohmann::json& m) {
  auto it = m.find("size");
  if (it == m.end() || !it->is_number_integer())
    return 0;
  if (it->is_number_unsigned())
    return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// The body, piece by piece into memory; never more than the signed size.
Result<std::string> download_build(shell::App& app, uint64_t size) {
  http::Client client;
  if (const auto& e = client.init_error())
    return err(e->text());
  emit_update_progress(app, "Скачивание", 0, false);

  http::Request request = http::get(api_base_url() + "/api/launcher/file");
  request.timeout_seconds = 300;
  std::string buffer;
  std::optional<uint64_t> length;
  std::optional<std::string> failure;
  http::Sink sink;
  sink.on_head = [&](const http::Head& head) {
    if (head.status >= 400 && head.status <= 599) {
      failure = "не удалось скачать обновление";
      return false;
    }
    length = head.content_length;
    // One allocation for a body that can pass (its size is signed); past
    // 1 GiB the buffer grows as the body arrives.
    if (size <= (uint64_t{1} << 30))
      buffer.reserve(static_cast<size_t>(size));
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // More than was signed cannot pass the checks; stop reading it.
    if (chunk.size() > size - buffer.size()) {
      failure = kMismatch;
      return false;
    }
    buffer.append(chunk);
    emit_update_progress(app, "Скачивание", update_download_pct(buffer.size(), length), false);
    return true;
  };
  http::Outcome outcome = client.send(request, sink);
  if (failure)
    return err(*failure);
  if (!outcome.ok())
    return err(outcome.error ? outcome.error->text() : http::error_text(http::ErrorKind::Body));
  return buffer;
}

} // namespace

void emit_update_progress(shell::App& app, const std::string& stage, uint32_t pct, bool done) {
  nlohmann::json payload = {{"done", done}, {"pct", pct}, {"stage", stage}};
  try {
    app.emit("update:progress", payload);
  } catch (const std::exception&) {
    // A failed emit changes nothing of the update.
  }
}

uint32_t update_download_pct(uint64_t received, std::optional<uint64_t> length) {
  if (!length || *length == 0)
    return 10;
  uint64_t pct = received * 90 / *length;
  return static_cast<uint32_t>(pct > 90 ? 90 : pct);
}

Status start_updater(const UpdateHost& host, const std::string& target,
                     const std::string& downloaded) {
  auto exe = host.current_exe();
  if (!exe)
    return err(exe.error());
  return host.spawn(*exe, {"--apply-update", "--from", downloaded, "--to", target});
}

Status app_update_install_with(shell::App& app, const UpdateHost& host) {
  nlohmann::json manifest = launcher_manifest_fetch();
  auto available = manifest.is_object() ? manifest.find("available") : manifest.end();
  if (!manifest.is_object() || available == manifest.end() || !available->is_boolean() ||
      !available->get<bool>())
    return err("сборки нет");
  const std::string version = string_member(manifest, "version");
  // Lower-cased but not trimmed: a stray space fails the sum, not the signature.
  const std::string sha256 = ascii_lower(string_member(manifest, "sha256"));
  if (sha256.empty())
    return err("у сборки нет контрольной суммы");
  const uint64_t size = size_member(manifest);
  const Status signature =
      release_signature_check(version, sha256, size, string_member(manifest, "sig"));
  if (auto exe = host.current_exe(); exe && file_sha256_matches_at(*exe, sha256)) {
    // Anyone who knows our digest can name it; only a signed manifest may
    // say which version that is.
    if (signature)
      installed_write(version, sha256);
    return err("уже последняя версия");
  }
  if (!signature)
    return signature;

  auto body = download_build(app, size);
  if (!body)
    return err(body.error());
  emit_update_progress(app, "Проверка", 92, false);
  if (sha256_digest(*body) != sha256 || body->size() != size)
    return err(kMismatch);
  installed_write(version, sha256);

  auto exe = host.current_exe();
  if (!exe)
    return err(exe.error());
  const std::string target = *exe;
  const std::string downloaded =
      (std::filesystem::path(target).parent_path() / kDownloadName).string();
  emit_update_progress(app, "Установка", 96, false);
  // Whole and executable before the second copy may look at it.
  if (auto w = write_file_atomic(platform::host_path(downloaded), *body, 0755); !w)
    return w;
  if (auto started = start_updater(host, target, downloaded); !started)
    return started;
  emit_update_progress(app, "Перезапуск", 100, true);
  app.exit(0);
  return {};
}

namespace {

Result<std::string> app_update_check(CommandContext&) {
  return to_answer(app_update_check_with(real_update_host()));
}

Result<std::string> app_update_install(CommandContext& c) {
  auto done = app_update_install_with(c.app, real_update_host());
  if (!done)
    return err(done.error());
  return std::string("null");
}

} // namespace

void register_update_commands(CommandRegistry& r) {
  r.add("app_update_check", RunMode::Task, app_update_check);
  r.add("app_update_install", RunMode::Task, app_update_install);
}

} // namespace brenvo
