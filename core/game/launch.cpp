// The launch sequence behind play_launch: checks, the client's registry
// values, the server's file total, hung clients, the client start, the
// automatic connection and the start-up monitor.
#include <future>

#include "core/game/detect.h"
#include "core/game/launch.h"
#include "core/game/rage_registry.h"
#include "core/app/runtime.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_list.h"

namespace brenvo {

namespace {

using std::chrono::milliseconds;

// Runs fn on the blocking pool and waits; an exception or a job that never
// answers comes back as the error text.
template <class T> Result<T> on_blocking_pool(std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  try {
    // The job's exception is stored in the promise, because it cannot cross threads on its own;
    // future.get() below rethrows it here, where it becomes an error text.
    runtime::spawn_blocking([promise, fn = std::move(fn)]() mutable {
      try {
        promise->set_value(fn());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future.get();
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("unknown error");
  }
}

// A null token counts as not cancelled.
bool cancelled(const CancelToken& token) { return token && token->load(); }

} // namespace

// Blocks its thread for the whole launch. The checks run first and change nothing; the registry
// writes, ending old clients and starting the new one follow in that order. A failed step sends
// its text to the pages and ends the launch.
void play_launch_task(shell::App& app, const std::string& host, uint16_t port,
                      const CancelToken& token) {
  emit_launch_stage(app, "Проверка клиента", 8, true);
  if (!platform::is_elevated()) {
    emit_launch_failure(app, "Нужны права администратора — их требует сам RAGE MP. Закройте "
                             "лаунчер, откройте заново и разрешите запрос Windows");
    return;
  }
  GameInfo game = game_locate();
  if (!game.rage) {
    emit_launch_failure(app, "RAGE MP не найден — нужна установка");
    return;
  }
  if (!game.gta) {
    emit_launch_failure(app, "GTA V не найдена — укажите папку в настройках");
    return;
  }
  const std::string rage = *game.rage;
  const std::string client = platform::path_join(rage, "ragemp_v.exe");
  if (!platform::is_file(platform::host_path(client))) {
    emit_launch_failure(app, "В папке RAGE MP нет ragemp_v.exe");
    return;
  }
  connect_log("игра: " + *game.gta + " (источник " + game.gtaSource.value_or("неизвестно") +
              "), RAGE MP: " + rage);
  // The last cancel check before anything is changed. autoconnect_run takes no token, so a cancel
  // set after this point is next noticed once the connection attempt has ended.
  if (cancelled(token))
    return;

  // Both registry writes come before the client start, and a failure in either ends the launch
  // with no client started.
  if (auto st = write_rage_paths(*game.gta, rage, game.gtaSource); !st) {
    emit_launch_failure(app, st.error());
    return;
  }
  if (auto st = write_rage_launch_values(host, port); !st) {
    emit_launch_failure(app, st.error());
    return;
  }
  // A 0 here does not stop the launch; it only leaves the monitor without a total, so its progress
  // stays indeterminate.
  const uint64_t total = fetch_client_total(host);

  // Measured before the client starts, so files it fetches while the connection is still being
  // made count as downloaded. Stays empty when the folder does not exist yet.
  std::optional<PreStartSnapshot> pre;
  if (auto folder = client_resources_probe(rage))
    pre = PreStartSnapshot{*folder, folder_bytes(*folder)};

  // With a GTA V process running, existing client processes are left alone. Otherwise leftovers
  // from this folder are ended, and the two-second pause is spent only if at least one really
  // ended.
  if (!any_process_running(GAME_PROCESS_NAMES)) {
    int ended = end_hung_clients(rage);
    if (ended > 0) {
      connect_log("закрыли зависший клиент: процессов " + std::to_string(ended));
      runtime::clock().sleep_for(milliseconds(2000));
    }
  }

  emit_launch_stage(app, "Запускаем RAGE Multiplayer", 16, true);
  if (auto st = platform::processes().start_hidden(platform::host_path(client),
                                                   platform::host_path(rage));
      !st) {
    emit_launch_failure(app, "Не удалось запустить клиент: " + st.error());
    return;
  }

  // From here on the client may be hidden: every end but success shows it again.
  auto connected = on_blocking_pool<Status>(
      [&app, host, port, rage] { return autoconnect_run(app, host, port, rage); });
  // Two layers of result: the outer one fails when the job threw, the inner one carries
  // autoconnect_run's own error text.
  if (!connected) {
    restore_client_window(rage);
    emit_launch_failure(app, "Подключение сорвалось: " + connected.error());
    return;
  }
  if (!*connected) {
    restore_client_window(rage);
    emit_launch_failure(app, connected->error());
    return;
  }
  if (cancelled(token)) {
    restore_client_window(rage);
    return;
  }

  // The monitor gets the total and the folder size taken before the start, since neither can be
  // measured afterwards with the same meaning.
  auto seen = on_blocking_pool<bool>(
      [&app, rage, total, pre, token] { return watch_game_start(app, rage, total, pre, token); });
  // An exception in the monitor and a plain false both fall through to restoring the window and
  // reporting the failure.
  if (seen && *seen) {
    if (cancelled(token))
      return; // the game runs: nothing to restore
    emit_launch_stage(app, "Запускаем GTA 5", 96, false);
    // Keeps the 96 % stage up for a moment before the success event replaces it.
    runtime::clock().sleep_for(milliseconds(400));
    emit_launch_success(app);
    return;
  }
  restore_client_window(rage);
  emit_launch_failure(app, "Игра не запустилась — попробуйте подключиться через окно RAGE MP");
}

void register_play_job() {
  set_play_job([](shell::App& app, std::string host, uint16_t port, CancelToken token) {
    play_launch_task(app, host, port, token);
  });
}

} // namespace brenvo
