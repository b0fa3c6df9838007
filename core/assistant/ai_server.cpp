/*
 * Starts, probes and stops the model server, and downloads the model and engine when they are
 * missing. A start takes the slot's mutex, makes sure of the model, then tries the engines in turn
 * until one answers its health probe. The child lives in the slot, which starts and stops share
 * under that mutex. The exit path can't wait for the mutex, so it works through an atomic flag and
 * a search of the running processes.
 */
#include "core/assistant/ai_server.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/assistant/ai_download.h"
#include "core/assistant/ai_engine.h"
#include "core/assistant/ai_note.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process_list.h"
#include "platform/server_child.h"

namespace brenvo {

namespace http = platform::http;

namespace {

constexpr const char* kServerExe = "llama-server.exe";

std::atomic<bool> g_exiting{false};

// The root keeps its slash: "/x" gives "/", not an empty string, and "/a/b" gives "/a".
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

ServerHandle::~ServerHandle() {
  if (!done_ && !platform::server_exited(pid_))
    (void)platform::server_kill(pid_);
}

// Once true, done_ stays true, so the pid is not asked about again after its exit was collected.
bool ServerHandle::exited() {
  if (!done_ && platform::server_exited(pid_))
    done_ = true;
  return done_;
}

// The wait follows only a kill that succeeded. done_ is set either way, so the destructor sends no
// second signal.
void ServerHandle::terminate_and_wait() {
  if (exited())
    return;
  if (platform::server_kill(pid_) == 0)
    platform::server_wait(pid_);
  done_ = true;
}

// The slot is left undestroyed because a task thread may still hold its mutex while the process
// exits.
AiServerSlot& ai_server_slot() {
  static auto* slot = new AiServerSlot;
  return *slot;
}

// Any 2xx answer on the port counts, whichever process gives it, so callers can also notice a
// server that is not in the slot.
bool ai_server_healthy(const AiConfig& c) {
  http::Client client;
  if (client.init_error())
    return false;
  http::Request request = ai_http_get("http://127.0.0.1:" + std::to_string(c.port) + "/health", c);
  request.timeout_seconds = c.health_timeout_s;
  std::string body;
  http::Outcome o = client.fetch(request, body, 1 << 16);
  return o.head && o.head->status >= 200 && o.head->status <= 299;
}

void end_model_server_at_exit() {
  // The flag is set before the lock is tried: a start that launches its child later sees it and
  // ends that child itself.
  g_exiting = true;
  AiServerSlot& slot = ai_server_slot();
  // A start holds the mutex through whole downloads, so waiting for it here could hold up the exit
  // for minutes.
  std::unique_lock<std::mutex> lock(slot.mu, std::try_to_lock);
  if (lock.owns_lock())
    stop_model_child(slot);
  // A start holding the slot may have a child by now: it runs from the
  // engine folder, and so does a server an earlier launcher left.
  kill_model_server();
}

void stop_model_child(AiServerSlot& slot) {
  if (slot.child)
    slot.child->terminate_and_wait();
  slot.child.reset();
}

void kill_model_server() {
  // The closing slash keeps the prefix from matching a sibling folder such as "bin2".
  const std::string bin = ai_dir() + "/bin/";
  auto list = platform::processes().snapshot();
  if (!list)
    return;
  for (const auto& p : *list)
    if (p.exe.starts_with(bin) && ascii_iequals(platform::base_name(p.exe), kServerExe))
      (void)platform::processes().terminate(p.pid, p.exe);
}

// Zero is how hardware_concurrency says it does not know. Otherwise 2 gives 4, 8 stays 8 and 16
// gives 10.
int server_threads(unsigned logical) {
  if (logical == 0)
    return 6;
  return static_cast<int>(std::clamp(logical, 4u, 10u));
}

// The server listens on loopback only. "-ngl" is the number of model layers put on the graphics
// card: start_locked passes 99 for the Vulkan build and 0 for the others.
std::vector<std::string> server_args(const std::string& model, uint16_t port, int layers,
                                     int threads, bool no_webui) {
  std::vector<std::string> a = {"-m",   model, "--host", "127.0.0.1", "--port", std::to_string(port),
                                "-c",   "4096", "-ngl",  std::to_string(layers),
                                "-t",   std::to_string(threads), "-b", "512", "-ub", "512"};
  if (no_webui)
    a.push_back("--no-webui");
  return a;
}

Status ai_server_start(shell::App& app, AiServerSlot& slot, const AiConfig& c,
                       const std::string& program, const std::string& model, int layers,
                       bool no_webui) {
  // The old child must go first, as it would still hold the port the new one needs.
  stop_model_child(slot);
  platform::ServerStart start;
  start.program = program;
  start.args = server_args(model, c.port, layers,
                           server_threads(std::thread::hardware_concurrency()), no_webui);
  start.cwd = folder_of(program);
  start.log = ai_dir() + "/server.log";
  auto pid = platform::start_server(start);
  if (!pid)
    return err("Не удалось запустить модель: " + pid.error());
  // The child enters the slot before the flag is read, so stop_model_child has something to end
  // when the launcher is closing.
  slot.child = std::make_unique<ServerHandle>(*pid);
  if (g_exiting) {
    stop_model_child(slot);
    return err("Лаунчер закрывается");
  }
  for (int n = 0; n < c.probe_count; ++n) {
    if (ai_server_healthy(c)) {
      emit_ai_note(app, "Модель готова", 92);
      return {};
    }
    // This note goes out after the fifth failed probe, so a server that is quick to answer never
    // shows it.
    if (n == 4)
      emit_ai_note(app, "Запускаю модель…", 86);
    runtime::clock().sleep_for(c.probe_interval);
  }
  stop_model_child(slot);
  return err("Модель не ответила после запуска");
}

namespace {

// Two starts of one program: with "--no-webui" first, without it after.
bool start_twice(shell::App& app, AiServerSlot& slot, const AiConfig& c,
                 const std::string& program, int layers, const char* retry_note, float retry_pct) {
  // The error texts are dropped; to the caller, false just means trying the next engine.
  if (ai_server_start(app, slot, c, program, model_path(), layers, true))
    return true;
  if (retry_note)
    emit_ai_note(app, retry_note, retry_pct);
  return bool(ai_server_start(app, slot, c, program, model_path(), layers, false));
}

Status start_locked(shell::App& app, AiServerSlot& slot, const AiConfig& c) {
  model_dir_cleanup();
  // Both must hold: a server that answers is not enough when the model file is missing or wrong.
  if (model_ready(c) && ai_server_healthy(c))
    return {};
  emit_ai_note(app, "Готовлю новую модель…", 6);
  stop_model_child(slot);
  // Our own child is gone by now, so an answer comes from a server outside the slot. The pause
  // gives it time to end and free the port.
  if (ai_server_healthy(c)) {
    kill_model_server();
    runtime::clock().sleep_for(c.kill_wait);
  }

  model_dir_cleanup();
  if (!model_ready(c)) {
    (void)platform::remove_file(model_path()); // its ".part" stays for the resume
    emit_ai_note(app, "Скачиваю модель (~2 ГБ, один раз)…", 28);
    // From 28 with a span of 52, the download ends at 80, below the 84 of the next note.
    DownloadJob job{&app, c.model_sources, model_path(), "Модель", c.model_min_size, 28, 52};
    if (Status s = ai_model_download(job, c); !s)
      return s;
    // A file with a wrong magic is deleted by this check, so the next start downloads it again.
    if (Status s = model_file_check(model_path()); !s)
      return s;
  }

  // The Vulkan build first, with no test of the hardware; its failures are silent.
  if (auto vulkan = ai_engine_fetch(app, c, "vulkan", ai_engine_url(c, "vulkan"))) {
    emit_ai_note(app, "Запускаю модель на видеокарте…", 84);
    if (start_twice(app, slot, c, *vulkan, 99, "Повторный запуск модели…", 88))
      return {};
  }
  // This folder has no build suffix, so it is not one ai_engine_fetch fills; it is used if present
  // and skipped otherwise.
  if (auto other = find_server_exe(ai_dir() + "/bin/" + kEngineRelease, 4)) {
    emit_ai_note(app, "Запускаю модель…", 88);
    if (start_twice(app, slot, c, *other, 0, nullptr, 0))
      return {};
  }
  // The CPU build is the last resort, so from here on errors are returned to the caller.
  auto cpu = ai_engine_fetch(app, c, "cpu", ai_engine_url(c, "cpu"));
  if (!cpu)
    return err(cpu.error());
  emit_ai_note(app, "Запускаю модель…", 88);
  if (ai_server_start(app, slot, c, *cpu, model_path(), 0, true))
    return {};
  emit_ai_note(app, "Повторный запуск модели…", 90);
  return ai_server_start(app, slot, c, *cpu, model_path(), 0, false);
}

Result<std::string> dirudoz_ai_start(CommandContext& ctx) {
  if (Status s = ai_start(ctx.app, ai_config()); !s)
    return err(s.error());
  return std::string("null");
}

Result<std::string> dirudoz_ai_stop(CommandContext&) {
  ai_stop(ai_config());
  return std::string("null");
}

} // namespace

Status ai_start(shell::App& app, const AiConfig& c) {
  AiServerSlot& slot = ai_server_slot();
  Status s;
  {
    // The lock covers the whole start and is released before the final note is sent.
    std::lock_guard<std::mutex> lock(slot.mu);
    s = start_locked(app, slot, c);
  }
  if (s)
    emit_ai_note(app, "Модель включена", 100);
  return s;
}

// Waits for a running start to finish, as both take the same mutex. A server that still answers
// once the child is gone is looked for by its path.
void ai_stop(const AiConfig& c) {
  AiServerSlot& slot = ai_server_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  stop_model_child(slot);
  if (ai_server_healthy(c))
    kill_model_server();
}

// Both commands can block for long, on a download or on the mutex, so they run as tasks.
void register_ai_commands(CommandRegistry& r) {
  r.add("dirudoz_ai_start", RunMode::Task, dirudoz_ai_start);
  r.add("dirudoz_ai_stop", RunMode::Task, dirudoz_ai_stop);
}

} // namespace brenvo
