// The core's single entry for page calls: the command registry, keyed
// argument decoding, main-thread bodies and bodies on the runtime.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/result.h"
#include "core/app/runtime_pool.h"
#include "shell/shell.h"

namespace brenvo {

// Reads keyed arguments of one call; every failure is the invalid-args text.
class ArgReader {
public:
  ArgReader(std::string command, const shell::Payload& payload, shell::App& app)
      : command_(std::move(command)), payload_(payload), app_(app) {}

  Result<std::string> text(const char* key);
  Result<std::optional<std::string>> optional_text(const char* key);
  Result<uint16_t> port(const char* key);
  Result<double> number(const char* key);
  Result<bool> flag(const char* key);
  Result<nlohmann::json> any(const char* key);

  // Managed state of the application, named `field` in the refusal.
  template <class T> Result<std::shared_ptr<T>> state(const char* field) {
    if (auto s = app_.state<T>())
      return s;
    return err(unmanaged(field));
  }

  // A record or list: decode(value) gives the value or a mismatch cause.
  template <class T>
  Result<T> value(const char* key, const std::function<Result<T>(const nlohmann::json&)>& decode) {
    auto raw = member(key);
    if (!raw)
      return err(raw.error());
    auto v = decode(**raw);
    if (!v)
      return err(wrap(key, v.error()));
    return v;
  }

  // The members under key that the page gave more than once, as pointers
  // inside key's value, for the record decoders' duplicate check.
  StrictJson duplicates_under(const char* key) const;

  shell::App& app() { return app_; }
  const std::string& command() const { return command_; }

private:
  // The member for key, or the refusal text (bytes payload, missing key).
  Result<const nlohmann::json*> member(const char* key);
  std::string wrap(const char* key, const std::string& cause) const;
  std::string unmanaged(const char* field) const;

  std::string command_;
  const shell::Payload& payload_;
  shell::App& app_;
};

struct CommandContext {
  shell::App& app;
  std::string window_label;
  ArgReader& args;
  // Bytes a body holds from the file lane's budget; released once its answer
  // has been handed to the shell.
  runtime::ByteBudget::Hold hold{};
};

// A body answers JSON text (see to_answer) or an error text.
using CommandBody = std::function<Result<std::string>(CommandContext&)>;

enum class RunMode {
  Main, // now, on the main thread
  Task, // on the runtime; its arguments are decoded there too
  Files, // as Task, on the runtime's file lane (a few threads, newest first);
         // dropped unstarted once its page has gone (what a page shows)
  FilesAlways, // as Files, but run even when its page has gone (the player's
               // own act: a copy, a delete)
};

struct Command {
  RunMode mode = RunMode::Main;
  CommandBody body;
};

// The decoders a field names: field<&Args::host>("host", arg::text).
namespace arg {
inline constexpr auto text = &ArgReader::text;
inline constexpr auto optional_text = &ArgReader::optional_text;
inline constexpr auto port = &ArgReader::port;
inline constexpr auto number = &ArgReader::number;
inline constexpr auto flag = &ArgReader::flag;
inline constexpr auto any = &ArgReader::any;
template <class T> inline constexpr auto state = &ArgReader::state<T>;
} // namespace arg

template <class T, class V> T args_owner_of(V T::*);

// One keyed argument: `decode` reads `key` into the member of the command's
// argument record.
template <auto Member, class V> struct ArgField {
  using Owner = decltype(args_owner_of(Member));

  const char* key;
  Result<V> (ArgReader::*decode)(const char*);

  Status read(ArgReader& r, Owner& out) const {
    auto v = (r.*decode)(key);
    if (!v)
      return err(v.error());
    out.*Member = std::move(*v);
    return {};
  }
};

template <auto Member, class V>
constexpr ArgField<Member, V> field(const char* key, Result<V> (ArgReader::*decode)(const char*)) {
  return {key, decode};
}

// Decodes the fields in declared order; the first failing key is the answer
// and the keys after it are not read.
template <class Args, class... Fields>
Result<Args> bind_args(ArgReader& r, const Fields&... fields) {
  static_assert((std::is_same_v<typename Fields::Owner, Args> && ...),
                "every field must belong to the command's argument record");
  Args out{};
  Status failed;
  (void)((failed = fields.read(r, out)) && ...);
  if (!failed)
    return err(failed.error());
  return out;
}

// Name -> command, limited to a fixed list of names. Registration happens at
// start-up, so a refusal is a programming error: add() answers it and the
// registry keeps the first one in status() for start-up to check once.
class CommandRegistry {
public:
  explicit CommandRegistry(std::span<const std::string_view> names);
  CommandRegistry(std::initializer_list<std::string_view> names);

  // Refuses a name outside the list and a name already taken; a refused
  // command is not stored. The answer is this add's outcome; registrars may
  // drop it (hence a reference, which [[nodiscard]] leaves alone) because
  // status() keeps the first refusal for start-up.
  const Status& add(std::string_view name, Command command);

  // A body that reads no arguments.
  const Status& add(std::string_view name, RunMode mode,
                    Result<std::string> (*body)(CommandContext&));

  // A body given its argument record, bound from the fields in their order.
  template <class Args, class... Fields>
  const Status& add(std::string_view name, RunMode mode,
             Result<std::string> (*body)(CommandContext&, const Args&), Fields... fields) {
    return add(name, Command{mode, [body, fields...](CommandContext& c) -> Result<std::string> {
                               auto args = bind_args<Args>(c.args, fields...);
                               if (!args)
                                 return err(args.error());
                               return body(c, *args);
                             }});
  }

  // The first refusal, or ok.
  Status status() const;
  bool contains(std::string_view name) const;
  std::optional<RunMode> mode_of(std::string_view name) const;
  std::vector<std::string> names() const;

  // Answers the call when the name is registered; false otherwise, and the
  // call is left untouched.
  bool dispatch(shell::App& app, shell::Call& call) const;

private:
  std::set<std::string, std::less<>> allowed_;
  mutable std::mutex mu_;
  std::map<std::string, Command, std::less<>> commands_;
  Status first_refusal_;
  Status last_; // the latest add's outcome; registration runs on one thread
};

// JSON text of a value; records come in as ordered_json, free-form objects as
// json (byte order of keys). The writer's failure becomes the error.
Result<std::string> to_answer(const nlohmann::json& value);
Result<std::string> to_answer(const nlohmann::ordered_json& value);

// The 58 names of the page-to-core channel.
extern const std::array<std::string_view, 58> kCommandNames;

// The launcher's registry, limited to kCommandNames.
CommandRegistry& core_registry();

// Registers every command of the core into core_registry() once; later calls
// answer the first call's status.
Status register_core_commands();

bool command_registered(const std::string& name);

// Called by the shell for every call; false when the name is not a command.
bool dispatch_command(shell::App& app, shell::Call& call);

} // namespace brenvo
