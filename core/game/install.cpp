// The client installation as a sequence of steps; the setup download is a
// sink (the file) checked before anything runs.
//
// The setup program is downloaded code that runs with our rights, so:
// redirects are followed to https only, TLS is always verified, the file is
// created fresh (no planted link or old inode is reused), and the program
// that starts is the inode we wrote, held open from the download on and
// started through its descriptor, so a file put in its place by name is never
// run. With a pinned digest, the bytes of that same descriptor are checked
// before the start.
#include "core/game/install.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "core/game/detect.h"
#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "core/game/rage_registry.h"
#include "core/app/runtime.h"
#include "core/app/settings.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace {

namespace http = platform::http;

constexpr const char* kSetupUrlPath = "/public/files/RAGEMultiplayer_Setup.exe";
constexpr const char* kSetupFileName = "RAGEMultiplayer_Setup.exe";
constexpr const char* kUserAgent = "BrenVo-Launcher";
constexpr const char* kClientDir = "C:\\RAGEMP";
constexpr auto kReportInterval = std::chrono::milliseconds(200);
constexpr double kMiB = 1048576.0;

bool cancelled(const CancelToken& token) { return token && token->load(); }

// The downloaded setup: its path, and a read-only descriptor of the very file
// that was written (never reopened by name).
struct SetupFile {
  std::string path;
  platform::File file;
};

// Redirects lead to https only; a test build may let them reach the fakes,
// which speak plain HTTP on 127.0.0.1.
bool setup_redirect_allowed(std::string_view url) {
  auto p = http::parse_url(url);
  if (!p)
    return false;
  if (p->scheme == "https")
    return true;
  return p->scheme == "http" && p->host == "127.0.0.1" && endpoint_loopback_http();
}

std::string sys_text(int e) { return platform::sys_error_text(e); }

// A new file at path: an old file is removed first and nothing that appears
// in between is opened instead.
Result<platform::File> create_fresh(const std::string& path) {
  if (int e = platform::remove_file(path); e != 0 && e != ENOENT)
    return err(sys_text(e));
  // The exact mode: the umask may have taken the exec bits.
  return platform::create_file(path, {platform::Create::fresh, 0755, true});
}

std::string mib_text(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / kMiB);
  return buf;
}

Result<SetupFile> download_setup(InstallContext& ctx, const std::string& url,
                                 const std::string& file) {
  http::Client client;
  if (const auto& e = client.init_error())
    return err("Не удалось создать соединение: " + e->text());

  http::Request request = http::get(url, kUserAgent);
  request.redirect_allowed = setup_redirect_allowed;

  std::optional<std::string> failure; // set by a callback that stopped the transfer
  platform::File out;
  uint64_t total = 0, done = 0;
  auto start = runtime::clock().now();
  auto last_report = start;

  http::Sink sink;
  sink.on_head = [&](const http::Head& head) {
    if (head.status < 200 || head.status > 299) {
      failure = "Сервер загрузки ответил " + http::status_text(head.status);
      return false;
    }
    total = head.content_length.value_or(0);
    auto created = create_fresh(file);
    if (!created) {
      failure = "Не удалось записать файл: " + created.error();
      return false;
    }
    out = std::move(*created);
    start = last_report = runtime::clock().now();
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (cancelled(ctx.token)) {
      failure = "Загрузка отменена";
      return false;
    }
    if (auto w = out.write(chunk); !w) {
      failure = "Ошибка записи: " + w.error();
      return false;
    }
    done += chunk.size();
    auto now = runtime::clock().now();
    if (now - last_report >= kReportInterval) {
      last_report = now;
      auto r = install_download_report(done, total, install_speed_text(done, start));
      emit_install_state(ctx, "Загрузка RAGE Multiplayer", r.info, r.pct, r.indeterminate);
    }
    return true;
  };

  http::Outcome outcome = client.send(request, sink);
  if (failure)
    return err(*failure);
  if (outcome.end == http::Outcome::End::Failed) {
    if (!outcome.head)
      return err("Сервер загрузки не ответил: " + outcome.error->text());
    if (cancelled(ctx.token))
      return err("Загрузка отменена");
    return err("Обрыв загрузки: " + outcome.error->text());
  }
  if (outcome.end != http::Outcome::End::Complete || !out.is_open())
    return err("Обрыв загрузки: " + http::error_text(http::ErrorKind::Body));

  if (auto synced = out.sync_data(); !synced)
    return err("Ошибка записи: " + synced.error());
  // A read-only handle of the same open file: the inode that was written.
  auto ro = out.reopen_for_reading();
  if (!ro)
    return err("Ошибка записи: " + ro.error());
  SetupFile setup{file, std::move(*ro)};
  // No writer may stay open: the start would fail with "text file busy".
  if (auto closed = out.close(); !closed)
    return err("Ошибка записи: " + closed.error());
  return setup;
}

Result<std::string> sha256_hex(platform::File& file) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(md);
    return err(sys_text(ENOMEM));
  }
  std::vector<char> buf(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    auto n = file.read_at(offset, buf.data(), buf.size());
    if (!n) {
      EVP_MD_CTX_free(md);
      return err(n.error());
    }
    if (*n == 0)
      break;
    EVP_DigestUpdate(md, buf.data(), *n);
    offset += *n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  return hex_lower({reinterpret_cast<const char*>(digest), len});
}

Result<std::string> run_setup(SetupFile& setup) {
  if (std::string pin = endpoint_rage_setup_sha256(); !pin.empty()) {
    auto digest = sha256_hex(setup.file);
    if (!digest)
      return err("Установщик не прошёл проверку: " + digest.error());
    if (*digest != ascii_lower(pin))
      return err("Установщик не прошёл проверку: контрольная сумма не совпала");
  }
  auto child = platform::start_child_fd(setup.file.native(), setup.path,
                                        {"/S", std::string("/D=") + kClientDir});
  if (!child)
    return err("Не удалось запустить установщик: " + child.error());
  auto code = platform::wait_child(*child);
  if (!code)
    return err("Установщик завершился с ошибкой: " + code.error());
  if (*code != 0)
    return err("Установщик RAGE MP вернул код " + std::to_string(static_cast<int32_t>(*code)));
  if (!is_rage_folder(kClientDir))
    return err("RAGE MP не найден после установки");
  return std::string(kClientDir);
}

} // namespace

namespace {

// One decimal, decimal comma.
std::string tenths(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  std::string text = buf;
  for (auto& c : text)
    if (c == '.')
      c = ',';
  return text;
}

std::string kib_text(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(bytes) / 1024);
  return buf;
}

} // namespace

std::string install_speed_text(uint64_t bytes, std::chrono::steady_clock::time_point since) {
  auto elapsed = runtime::clock().now() - since;
  double seconds = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
  seconds = std::max(seconds, 0.001);
  double rate = static_cast<double>(bytes) / seconds;
  // A small setup on a slow line would read "0,0 МБ/с" for its whole download.
  if (rate < kMiB)
    return tenths(rate / 1024) + " КБ/с";
  return tenths(rate / kMiB) + " МБ/с";
}

DownloadReport install_download_report(uint64_t done, uint64_t total, const std::string& speed) {
  DownloadReport r;
  // The unit follows the total (the bytes so far when it is unknown): below
  // 1 MiB the figures are kibibytes, else they would read "0 из 0 МБ".
  const bool small = (total > 0 ? total : done) < kMiB;
  auto size = [&](uint64_t bytes) { return small ? kib_text(bytes) : mib_text(bytes); };
  const char* unit = small ? " КБ · " : " МБ · ";
  if (total > 0) {
    r.info = size(done) + " из " + size(total) + unit + speed;
    r.pct = 5 + 65.0 * static_cast<double>(done) / static_cast<double>(total);
  } else {
    r.info = size(done) + unit + speed;
    r.pct = 40;
    r.indeterminate = true;
  }
  return r;
}

void install_task(shell::App& app, CancelToken token) {
  InstallContext ctx{app, initial_install_steps(), std::nullopt, std::move(token)};

  set_install_step(ctx.steps, "gta", "work");
  emit_install_state(ctx, "Поиск GTA V", "", 0, true);
  GameInfo found = game_locate();
  if (!found.gta) {
    set_install_step(ctx.steps, "gta", "fail", "Игру найти не удалось");
    emit_install_error(ctx, "GTA V не найдена — укажите папку вручную");
    return;
  }
  const std::string gta = *found.gta;
  const std::optional<std::string> source = found.gtaSource;
  ctx.gtaPath = gta;
  set_install_step(ctx.steps, "gta", "done", gta);
  if (cancelled(ctx.token))
    return;

  std::string cache = app_local_dir();
  if (int e = platform::create_folders(platform::host_path(cache))) {
    set_install_step(ctx.steps, "download", "fail");
    emit_install_error(ctx, "Не удалось создать папку кэша: " + sys_text(e));
    return;
  }

  set_install_step(ctx.steps, "download", "work");
  emit_install_state(ctx, "Загрузка RAGE Multiplayer", "", 5, true);
  std::string file = platform::host_path(platform::path_join(cache, kSetupFileName));
  auto setup = download_setup(ctx, endpoint_rage_download_root() + kSetupUrlPath, file);
  if (!setup) {
    set_install_step(ctx.steps, "download", "fail");
    emit_install_error(ctx, setup.error());
    return;
  }
  if (cancelled(ctx.token))
    return;

  set_install_step(ctx.steps, "download", "done");
  set_install_step(ctx.steps, "install", "work");
  emit_install_state(ctx, "Установка клиента", "Распаковка", 75, true);
  auto client = run_setup(*setup);
  if (!client) {
    set_install_step(ctx.steps, "install", "fail");
    emit_install_error(ctx, client.error());
    return;
  }
  const std::string rage = *client;
  set_install_step(ctx.steps, "install", "done", rage);

  // The client is there whether or not its folders are stored: the
  // installation goes on, and a store that failed is told beside it.
  if (Status stored = settings_update([&](Settings& s) {
        s.gtaPath = gta;
        s.ragePath = rage;
      });
      !stored)
    app.emit("app:notice", nlohmann::ordered_json(stored.error()));
  else if (auto notice = take_settings_notice())
    app.emit("app:notice", nlohmann::ordered_json(*notice));
  (void)write_rage_paths(gta, rage, source);
  if (cancelled(ctx.token))
    return;

  set_install_step(ctx.steps, "verify", "work");
  emit_install_state(ctx, "Проверка файлов", "Проверка файлов клиента", 92, true);
  if (!is_rage_folder(rage)) {
    set_install_step(ctx.steps, "verify", "fail");
    emit_install_error(ctx, "Клиент установлен не полностью: ragemp_v.exe не найден");
    return;
  }
  set_install_step(ctx.steps, "verify", "done");
  InstallProgress last;
  last.steps = ctx.steps;
  last.now = "Готово";
  last.info = "Клиент установлен";
  last.pct = 100;
  last.gtaPath = ctx.gtaPath;
  last.finished = true;
  emit_install_progress(app, last);
}

void register_install_job() {
  // Blocking from start to end (the download, the file writes, the wait for
  // the setup program): it runs on the blocking pool and holds no worker.
  set_install_job([](shell::App& app, CancelToken token) {
    shell::App* a = &app;
    runtime::spawn_blocking([a, token] { install_task(*a, token); });
  });
}

} // namespace brenvo
