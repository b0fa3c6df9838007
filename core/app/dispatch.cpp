#include "core/app/dispatch.h"

#include <map>

#include "base/records.h"
#include "core/app/runtime.h"

namespace brenvo {

using nlohmann::json;

const std::array<std::string_view, 58> kCommandNames = {"account_get",
                                                        "app_open_url",
                                                        "app_update_check",
                                                        "app_update_install",
                                                        "app_version",
                                                        "cache_clear",
                                                        "cache_size",
                                                        "donate_check_player",
                                                        "donate_create",
                                                        "files_verify",
                                                        "game_detect",
                                                        "game_pick_folder",
                                                        "install_cancel",
                                                        "install_start",
                                                        "logs_export",
                                                        "logs_read",
                                                        "logs_report",
                                                        "logs_summary",
                                                        "news_fetch",
                                                        "play_cancel",
                                                        "play_launch",
                                                        "server_status",
                                                        "settings_get",
                                                        "settings_set",
                                                        "social_fetch",
                                                        "window_close",
                                                        "window_hide_to_tray",
                                                        "window_is_maximized",
                                                        "window_minimize",
                                                        "window_toggle_maximize",
                                                        "dirudoz_ai_ask",
                                                        "dirudoz_ai_chat_load",
                                                        "dirudoz_ai_chat_save",
                                                        "dirudoz_ai_index",
                                                        "dirudoz_ai_start",
                                                        "dirudoz_ai_stop",
                                                        "dirudoz_capture_pause",
                                                        "dirudoz_load",
                                                        "dirudoz_memory_clean",
                                                        "dirudoz_memory_info",
                                                        "dirudoz_open_tab",
                                                        "dirudoz_prefs",
                                                        "dirudoz_screenshot_cancel",
                                                        "dirudoz_screenshot_capture",
                                                        "dirudoz_screenshot_copy",
                                                        "dirudoz_screenshot_default_path",
                                                        "dirudoz_screenshot_delete",
                                                        "dirudoz_screenshot_list",
                                                        "dirudoz_screenshot_monitors",
                                                        "dirudoz_screenshot_open_file",
                                                        "dirudoz_screenshot_open_folder",
                                                        "dirudoz_screenshot_pick_folder",
                                                        "dirudoz_screenshot_preview",
                                                        "dirudoz_screenshot_save",
                                                        "dirudoz_screenshot_thumb",
                                                        "dirudoz_set_prefs",
                                                        "dirudoz_toggle",
                                                        "dirudoz_update"};

// ---- Flags ----------------------------------------------------------------

CancelToken flags_start(Flags::Slot& slot) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.token = token;
  return token;
}

void flags_cancel(Flags::Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.token)
    (*slot.token)->store(true);
}

// ---- Argument decoding ----------------------------------------------------

namespace {

std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + record::describe(v) + ", expected " + expected;
}

} // namespace

std::string ArgReader::wrap(const char* key, const std::string& cause) const {
  return std::string("invalid args `") + key + "` for command `" + command_ + "`: " + cause;
}

Result<const json*> ArgReader::member(const char* key) {
  if (payload_.is_bytes)
    return err(wrap(key, "command " + command_ + " expected a value for key " + key +
                             " but the IPC call used a bytes payload"));
  if (payload_.value.is_object()) {
    auto it = payload_.value.find(key);
    if (it != payload_.value.end())
      return &*it;
  }
  return err(wrap(key, "command " + command_ + " missing required key " + key));
}

Result<std::string> ArgReader::text(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  if (!(*m)->is_string())
    return err(wrap(key, invalid_type(**m, "a string")));
  return (*m)->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(const char* key) {
  auto m = member(key);
  if (!m) {
    // Only a missing key means "none"; a bytes payload is still refused.
    if (payload_.is_bytes)
      return err(m.error());
    return std::optional<std::string>{};
  }
  if ((*m)->is_null())
    return std::optional<std::string>{};
  if (!(*m)->is_string())
    return err(wrap(key, invalid_type(**m, "a string")));
  return std::optional<std::string>((*m)->get<std::string>());
}

Result<uint16_t> ArgReader::port(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  const json& v = **m;
  if (v.is_number_integer()) {
    bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= 65535
                                           : v.get<int64_t>() >= 0 && v.get<int64_t>() <= 65535;
    if (in_range)
      return static_cast<uint16_t>(v.get<uint64_t>());
    return err(wrap(key, "invalid value: integer `" + v.dump() + "`, expected u16"));
  }
  return err(wrap(key, invalid_type(v, "u16")));
}

Result<double> ArgReader::number(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  if (!(*m)->is_number())
    return err(wrap(key, invalid_type(**m, "f64")));
  return (*m)->get<double>();
}

Result<bool> ArgReader::flag(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  if (!(*m)->is_boolean())
    return err(wrap(key, invalid_type(**m, "a boolean")));
  return (*m)->get<bool>();
}

Result<json> ArgReader::any(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  return **m;
}

Result<std::shared_ptr<Flags>> ArgReader::flags() {
  auto f = app_.state<Flags>();
  if (!f)
    return err("state not managed for field `flags` on command `" + command_ +
               "`. You must call `.manage()` before using this command");
  return f;
}

// ---- Answers --------------------------------------------------------------

Result<std::string> to_answer(const json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

Result<std::string> to_answer(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// ---- Table and dispatch ---------------------------------------------------

namespace {

std::mutex g_table_mu;
std::map<std::string, CommandSpec, std::less<>>& table() {
  static auto* t = new std::map<std::string, CommandSpec, std::less<>>;
  return *t;
}

std::mutex g_jobs_mu;
PlayJob g_play_job;
InstallJob g_install_job;

void answer(shell::Reply& reply, const Result<std::string>& result) {
  if (result)
    reply.resolve(*result);
  else
    reply.reject_text(result.error());
}

void run_body(const CommandSpec& command, shell::App& app, shell::Call& call) {
  ArgReader args(call.name, call.payload, app);
  CommandContext ctx{app, call.window_label, args};
  Result<std::string> result = err("");
  try {
    result = command.body(ctx);
  } catch (const std::exception& e) {
    // A body must answer even when a library below it throws.
    result = err(e.what());
  }
  answer(call.reply, result);
}

} // namespace

void register_command(const std::string& name, CommandSpec command) {
  std::lock_guard<std::mutex> lock(g_table_mu);
  table()[name] = std::move(command);
}

bool command_registered(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_table_mu);
  return table().count(name) > 0;
}

bool dispatch_command(shell::App& app, shell::Call& call) {
  CommandSpec command;
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    auto it = table().find(call.name);
    if (it == table().end())
      return false;
    command = it->second;
  }
  if (!command.task) {
    run_body(command, app, call);
    return true;
  }
  // Undecoded into the task: nothing but the name match happens here.
  auto moved = std::make_shared<shell::Call>(std::move(call));
  runtime::spawn([command = std::move(command), &app, moved] { run_body(command, app, *moved); });
  return true;
}

void set_play_job(PlayJob job) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_play_job = std::move(job);
}

void set_install_job(InstallJob job) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_install_job = std::move(job);
}

namespace {

void register_job_commands() {
  register_command("play_launch", {false, [](CommandContext& c) -> Result<std::string> {
                                     auto host = c.args.text("host");
                                     if (!host)
                                       return err(host.error());
                                     auto port = c.args.port("port");
                                     if (!port)
                                       return err(port.error());
                                     auto flags = c.args.flags();
                                     if (!flags)
                                       return err(flags.error());
                                     PlayJob job;
                                     {
                                       std::lock_guard<std::mutex> lock(g_jobs_mu);
                                       job = g_play_job;
                                     }
                                     if (!job)
                                       return err("Запуск игры в этой сборке ещё не встроен");
                                     CancelToken token = flags_start((*flags)->play);
                                     shell::App* app = &c.app;
                                     runtime::spawn([job, app, h = *host, p = *port, token] {
                                       job(*app, h, p, token);
                                     });
                                     return std::string("null");
                                   }});
  register_command("install_start",
                   {false, [](CommandContext& c) -> Result<std::string> {
                      auto flags = c.args.flags();
                      if (!flags)
                        return err(flags.error());
                      InstallJob job;
                      {
                        std::lock_guard<std::mutex> lock(g_jobs_mu);
                        job = g_install_job;
                      }
                      if (!job)
                        return err("Установка клиента в этой сборке ещё не встроена");
                      CancelToken token = flags_start((*flags)->install);
                      shell::App* app = &c.app;
                      runtime::spawn([job, app, token] { job(*app, token); });
                      return std::string("null");
                    }});
  register_command("play_cancel", {false, [](CommandContext& c) -> Result<std::string> {
                                     auto flags = c.args.flags();
                                     if (!flags)
                                       return err(flags.error());
                                     flags_cancel((*flags)->play);
                                     return std::string("null");
                                   }});
  register_command("install_cancel", {false, [](CommandContext& c) -> Result<std::string> {
                                        auto flags = c.args.flags();
                                        if (!flags)
                                          return err(flags.error());
                                        flags_cancel((*flags)->install);
                                        return std::string("null");
                                      }});
}

} // namespace

void register_app_commands();      // window, cache, account, link, version
void register_settings_commands(); // settings and the handbook prefs read
void register_detect_commands();   // game detection and folder picking (core/detect.h)
void register_install_job();       // the client installation (core/install.h)
void register_play_job();          // the game launch (core/launch.h)
// ---- Launcher services I: server status, news and counters, payments ----
void register_status_commands(); // core/status.h
void register_news_commands();   // core/news.h
void register_donate_commands(); // core/donate.h
// ---- end of launcher services I ----
void register_logs_commands();     // the client's logs (core/logs.h)
void register_update_commands();   // the update check and download (core/update_check.h)

void register_core_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_job_commands();
    register_app_commands();
    register_settings_commands();
    register_detect_commands();
    register_install_job();
    register_play_job();
    register_status_commands(); // launcher services I
    register_news_commands();
    register_donate_commands();
    register_logs_commands();
    register_update_commands();
  });
}

} // namespace brenvo
