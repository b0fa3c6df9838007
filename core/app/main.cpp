#include "core/app/main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "brenvo/build_config.h"
#include "core/app/commands_app.h"
#include "core/app/context.h"
#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/app/hosts.h"
#include "core/app/jobs.h"
#include "core/app/runtime.h"
#include "core/app/settings.h"
#include "core/assistant/ai_server.h"
#include "core/assistant/chat_history.h"
#include "core/handbook/handbook.h"
#include "core/handbook/laws.h"
#include "core/handbook/prefs.h"
#include "core/handbook/screenshot.h"
#include "core/services/update.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace {
bool has_quit(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--quit") != args.end();
}
} // namespace

std::optional<std::string> runas_parameters(const std::vector<std::string>& args) {
  if (args.size() <= 1)
    return std::nullopt;
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1)
      text += ' ';
    text += args[i];
  }
  return text;
}

std::optional<HostsMode> find_hosts_mode(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--add-hosts")
      continue;
    HostsMode m;
    if (i + 1 < args.size())
      m.value = args[i + 1];
    return m;
  }
  return std::nullopt;
}

shell::TraySpec tray_spec() {
  shell::TraySpec menu;
  menu.tooltip = "Brenvo - Лаунчер";
  menu.items = {{"open", "Открыть лаунчер"}, {"quit", "Выход"}};
  menu.on_menu = handle_tray_menu;
  return menu;
}

Status app_setup(shell::App& app) {
  if (has_quit(app.args())) {
    app.exit(0);
    return {};
  }
  app_handle_set(&app);
  // What writers killed mid-save left beside our files; by now no other
  // launcher is running. A stored record's store killed midway is mended
  // first: what it kept aside and never told is told by its next command.
  for (const std::string& stored : {settings_path(), prefs_path(), chat_path()})
    mend_store(platform::host_path(stored));
  remove_stale_temporaries(platform::host_path(app_data_dir()),
                           {"settings.json", "dirudoz.json", "installed.json", "logs-report.json"});
  remove_stale_temporaries(platform::host_path(law_dir()), {"koap.ini", "uk.ini", "info.txt"});
  // A model server an ended launcher left (killed, or crashed) goes too.
  kill_model_server();
  auto rx = hotkey_channel_install();
  try {
    std::thread(hotkey_thread, std::move(rx)).detach();
  } catch (const std::system_error& e) {
    return err(std::string("failed to spawn thread: ") + e.what());
  }
  const Prefs prefs = prefs_load();
  apply_hotkeys(prefs);
  runtime::spawn([base = prefs.screenshot.basePath] { remove_stale_shot_files(base); });
  memory_mark_clean();
  runtime::spawn([&app] { memory_auto_clean_loop(app); });
  return app.create_tray(tray_spec());
}

void show_main_window(shell::App& app) {
  auto w = app.get_window("main");
  if (!w)
    return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

void handle_tray_menu(shell::App& app, const std::string& id) {
  if (id == "open")
    show_main_window(app);
  else if (id == "quit")
    app.exit(0);
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string&) {
  if (has_quit(args)) {
    app.exit(0);
    return;
  }
  show_main_window(app);
  app.emit("app:second_instance", nullptr);
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested)
    return;
  event.prevent_close();
  close_window_by_label(app, window);
}

shell::Assembly app_assembly() {
  // A refused registration is a fault of the build itself: nothing to run with.
  if (Status registered = register_core_commands(); !registered) {
    std::fprintf(stderr, "лаунчер не запустился: %s\n", registered.error().c_str());
    std::abort();
  }
  shell::Assembly a;
  a.dialogs = true;
  a.second_instance = handle_second_instance;
  a.ends_running = has_quit;
  a.managed.push_back([](shell::App& app) { app.manage(std::make_shared<Flags>()); });
  a.window_event = handle_window_event;
  a.command = dispatch_command;
  a.setup = app_setup;
  return a;
}

int launcher_main(const std::vector<std::string>& args, const BackendFactory& make_backend) {
  platform::map_large_blocks_apart();
  // The page answers run as scripts of their own, each once: the script
  // engine's cache of compiled scripts kept them, their text twice over,
  // some 50 MB a web process after one pass of the gallery.
  platform::set_for_children("JSC_useCodeCache", "false");
  // 1. Update mode: only as the first argument after the program path.
  if (args.size() > 1 && args[1] == "--apply-update") {
    if (auto paths = parse_update_args(args))
      apply_update(paths->from, paths->to);
    return 0;
  }
  // 2. A launcher put back where an update cut off left none, and the copy
  // an earlier update left behind.
  if (auto exe = platform::current_exe()) {
    repair_update_target(real_update_fs(), *exe);
    (void)platform::remove_file(backup_path(*exe));
  }
  // 3. Hosts mode.
  if (auto hosts = find_hosts_mode(args)) {
    if (!hosts->value || hosts->value->empty())
      return 1;
    return add_hosts_entry(*hosts->value) ? 0 : 1;
  }
  // 4. Elevation; a refused restart carries on unelevated.
  if (!platform::is_elevated()) {
    if (auto exe = platform::current_exe()) {
      if (platform::runas(*exe, runas_parameters(args)))
        return 0;
    }
  }
  // 5. The shell. A pending shot's file and the model server go with the
  // launcher, however it is ended; a later start removes what a kill left.
  platform::watch_termination([](int signal) {
    end_model_server_at_exit();
    discard_pending_shot();
    platform::exit_process(128 + signal);
  });
  auto backend = make_backend();
  Result<int> run =
      backend ? backend->run(app_assembly(), build_app_context(shell::embedded_assets()), args)
              : Result<int>(err("no shell backend"));
  end_model_server_at_exit();
  discard_pending_shot();
  if (!run) {
    std::fprintf(stderr, "лаунчер не запустился: %s\n", run.error().c_str());
    return 101;
  }
  return *run;
}

} // namespace brenvo
