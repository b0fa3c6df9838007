// The core's single entry for page calls: name match, keyed argument
// decoding, immediate bodies on the main thread, task bodies on the runtime.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/shell.h"

namespace brenvo {

using CancelToken = std::shared_ptr<std::atomic<bool>>;

// Cancel flags of the two long jobs, managed state of the application.
struct Flags {
  struct Slot {
    std::mutex mu;
    std::optional<CancelToken> token;
  };
  Slot install;
  Slot play;
};

// Puts a fresh token in the slot (the old one is released, not set) and returns it.
CancelToken flags_start(Flags::Slot& slot);
// Sets the slot's token, when there is one.
void flags_cancel(Flags::Slot& slot);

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
  Result<std::shared_ptr<Flags>> flags();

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

  shell::App& app() { return app_; }
  const std::string& command() const { return command_; }

private:
  // The member for key, or the refusal text (bytes payload, missing key).
  Result<const nlohmann::json*> member(const char* key);
  std::string wrap(const char* key, const std::string& cause) const;

  std::string command_;
  const shell::Payload& payload_;
  shell::App& app_;
};

struct CommandContext {
  shell::App& app;
  std::string window_label;
  ArgReader& args;
};

// A body answers JSON text (see to_answer) or an error text.
using CommandBody = std::function<Result<std::string>(CommandContext&)>;

struct CommandSpec {
  bool task = false;
  CommandBody body;
};

// JSON text of a value; records come in as ordered_json, free-form objects as
// json (byte order of keys). The writer's failure becomes the error.
Result<std::string> to_answer(const nlohmann::json& value);
Result<std::string> to_answer(const nlohmann::ordered_json& value);

// The 58 names of the page-to-core channel.
extern const std::array<std::string_view, 58> kCommandNames;

// Registration by the modules that implement commands.
void register_command(const std::string& name, CommandSpec command);
bool command_registered(const std::string& name);

// Called by the shell for every call; false when the name is not a command.
bool dispatch_command(shell::App& app, shell::Call& call);

// Long jobs started by play_launch / install_start; empty until their modules
// install them.
using PlayJob = std::function<void(shell::App&, std::string host, uint16_t port, CancelToken)>;
using InstallJob = std::function<void(shell::App&, CancelToken)>;
void set_play_job(PlayJob job);
void set_install_job(InstallJob job);

// Registers every command that has landed; idempotent.
void register_core_commands();

} // namespace brenvo
