/*
 * Takes a page call from its name to its reply. The registry looks the name up, and the command's
 * body runs either at once on the calling thread or as a task on the runtime. Both ways end in
 * run_body, which builds the argument reader, runs the body, turns a thrown standard exception
 * into an error and hands the result to the reply. Registration must come before the calls, since
 * a name not yet added is reported as unknown. One mutex guards the registry's commands and
 * recorded refusals, and it is not held while a body runs.
 */
#include "core/app/dispatch.h"

#include "base/records.h"
#include "core/app/runtime.h"
#include "shell/built_answer.h"

namespace brenvo {

using nlohmann::json;

// A new command needs its name here before its registrar can add it, and the count must be raised
// both here and in the header. Too many names for the count fail to compile, but too few leave
// empty names at the end without a complaint.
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

namespace {

std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + record::describe(v) + ", expected " + expected;
}

} // namespace

// For key "url" of app_open_url this gives "invalid args `url` for command `app_open_url`: " and
// then the cause.
std::string ArgReader::wrap(const char* key, const std::string& cause) const {
  return std::string("invalid args `") + key + "` for command `" + command_ + "`: " + cause;
}

// The pointer leads into the call's own payload, not to a copy, so it must not outlive the call. A
// key whose value is null counts as present; each reader decides what null means.
Result<const json*> ArgReader::member(const char* key) {
  if (payload_.is_bytes)
    return err(wrap(key, "command " + command_ + " expected a value for key " + key +
                             " but the IPC call used a bytes payload"));
  // An array, a number or null as the whole payload has no keys, so it ends in the same
  // missing-key text as an object without the key.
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
    // member() fails in two ways only, so with the bytes payload ruled out the key was simply
    // absent.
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
    // The JSON library keeps signed and unsigned integers apart, so each is compared in its own
    // type and nothing wraps before the check. 65535 passes; 65536 and -1 get the "invalid value"
    // text. 80.0 is stored as a float and falls through to the "invalid type" text below.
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
  // Integers count as numbers too, so 3 is read as 3.0.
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

// Hands out a copy of whatever stands under the key, null included; a missing key is still an
// error.
Result<json> ArgReader::any(const char* key) {
  auto m = member(key);
  if (!m)
    return err(m.error());
  return **m;
}

// Picks the pointers strictly below key and cuts the key off. For "patch", "/patch/ui/x" becomes
// "/ui/x"; "/patch" itself is too short, and "/patches/x" fails because the character after the
// prefix is not a slash. The size test comes first so that this character exists.
StrictJson ArgReader::duplicates_under(const char* key) const {
  StrictJson out;
  const std::string prefix = "/" + json_pointer_token(key);
  for (const std::string& d : payload_.duplicates)
    if (d.size() > prefix.size() && d.compare(0, prefix.size(), prefix) == 0 &&
        d[prefix.size()] == '/')
      out.duplicates.insert(d.substr(prefix.size()));
  return out;
}

std::string ArgReader::unmanaged(const char* field) const {
  return std::string("state not managed for field `") + field + "` on command `" + command_ +
         "`. You must call `.manage()` before using this command";
}

// dump() throws on text that is not valid UTF-8; catching it here turns that into an ordinary
// refusal of the call.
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

namespace {

// The commands whose answer their own JSON writer makes (log_view_json, a
// shot's data URL): the shell passes it on unchecked. Checking a 4K shot's
// 22 MB again took longer than reading and encoding it.
bool answer_is_built(std::string_view name) {
  // A body named here must produce complete, valid JSON by itself, as its text goes out through
  // resolve_built instead of resolve.
  return name == "logs_read" || name == "dirudoz_screenshot_preview";
}

// Leaves result moved-from on success, so the caller must not read it afterwards.
void answer(shell::Reply& reply, Result<std::string>& result, bool built) {
  // Moved on: an answer of many megabytes is copied nowhere on its way out.
  if (result && built)
    shell::resolve_built(reply, std::move(*result));
  else if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject_text(result.error());
}

// The reader keeps references to the call's payload and to app, so both must live until this
// returns. For tasks, the shared call captured in dispatch() sees to the first.
void run_body(const Command& command, shell::App& app, shell::Call& call) {
  ArgReader args(call.name, call.payload, app);
  // ctx lives to the end of this function, past answer(), which is what keeps a body's byte hold
  // in force until the reply has been made.
  CommandContext ctx{app, call.window_label, args, {}};
  // Only a starting value: either the body's result or the text of the caught exception replaces
  // it.
  Result<std::string> result = err("");
  try {
    result = command.body(ctx);
  } catch (const std::exception& e) {
    // A body must answer even when a library below it throws.
    result = err(e.what());
  }
  answer(call.reply, result, answer_is_built(call.name));
}

} // namespace

// Both constructors copy the names into strings the registry owns, so the list passed in need not
// outlive it.
CommandRegistry::CommandRegistry(std::span<const std::string_view> names)
    : allowed_(names.begin(), names.end()) {}

CommandRegistry::CommandRegistry(std::initializer_list<std::string_view> names)
    : allowed_(names.begin(), names.end()) {}

const Status& CommandRegistry::add(std::string_view name, Command command) {
  std::lock_guard<std::mutex> lock(mu_);
  Status refusal;
  if (!allowed_.contains(name))
    refusal = err("command `" + std::string(name) + "` is not one of the channel's names");
  else if (commands_.contains(name))
    refusal = err("command `" + std::string(name) + "` is registered twice");
  else
    commands_.emplace(std::string(name), std::move(command));
  // A Status is false when it carries an error, so this stores a refusal only while none is kept.
  // After a bad, a second bad and a good add, status() still tells the first, while last_ is ok
  // again.
  if (!refusal && first_refusal_)
    first_refusal_ = refusal;
  last_ = std::move(refusal);
  // The reference is to a member that the next add overwrites, so read or copy the outcome before
  // adding again.
  return last_;
}

const Status& CommandRegistry::add(std::string_view name, RunMode mode,
                                   Result<std::string> (*body)(CommandContext&)) {
  return add(name, Command{mode, body});
}

Status CommandRegistry::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_refusal_;
}

bool CommandRegistry::contains(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_.contains(name);
}

std::optional<RunMode> CommandRegistry::mode_of(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = commands_.find(name);
  if (it == commands_.end())
    return std::nullopt;
  return it->second.mode;
}

// The names come out sorted, as the map keeps them, and not in order of registration.
std::vector<std::string> CommandRegistry::names() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_)
    out.push_back(name);
  return out;
}

bool CommandRegistry::dispatch(shell::App& app, shell::Call& call) const {
  // Copied out under the lock and run after it is released: a body that asks the registry
  // something, such as contains(), would otherwise lock the same non-recursive mutex twice.
  Command command;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = commands_.find(call.name);
    if (it == commands_.end())
      return false;
    command = it->second;
  }
  // The body has run and the reply has been made by the time this returns true, so a slow Main
  // command holds up the calling thread.
  if (command.mode == RunMode::Main) {
    run_body(command, app, call);
    return true;
  }
  // Undecoded into the task: nothing but the name match happens here.
  auto moved = std::make_shared<shell::Call>(std::move(call));
  // Kept apart because command itself is moved into the task on the next line.
  const RunMode mode = command.mode;
  // The task shares ownership of the call, which keeps its payload and reply alive until the body
  // is done. app is captured by reference and must outlive the tasks.
  auto task = [command = std::move(command), &app, moved] { run_body(command, app, *moved); };
  // Only this lane is given the call's gone marker, by which unstarted work can be dropped.
  // Reading it after the task was moved is fine, as the task holds its own copy of the pointer and
  // the local one still points to the call.
  if (mode == RunMode::Files)
    runtime::spawn_files(std::move(task), moved->gone);
  else if (mode == RunMode::FilesAlways)
    runtime::spawn_files(std::move(task));
  else
    runtime::spawn(std::move(task));
  // For a task, true means only that the call was taken over; the reply may still be to come.
  return true;
}

// Built on first use; the language lets one thread initialise a local static while others wait, so
// concurrent first callers share one registry.
CommandRegistry& core_registry() {
  // Never destroyed: detached tasks may still look commands up at exit.
  static auto* registry = new CommandRegistry(kCommandNames);
  return *registry;
}

bool command_registered(const std::string& name) { return core_registry().contains(name); }

bool dispatch_command(shell::App& app, shell::Call& call) {
  return core_registry().dispatch(app, call);
}

} // namespace brenvo
