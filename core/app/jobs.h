// The two long jobs (the game launch and the client installation): their
// cancel flags, the slots their modules fill and the commands that start and
// cancel them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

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

// Long jobs started by play_launch / install_start; empty until their modules
// install them. Tests put their own in.
using PlayJob = std::function<void(shell::App&, std::string host, uint16_t port, CancelToken)>;
using InstallJob = std::function<void(shell::App&, CancelToken)>;
void set_play_job(PlayJob job);
void set_install_job(InstallJob job);

// play_launch, install_start, play_cancel, install_cancel.
void register_job_commands(CommandRegistry& registry);

} // namespace brenvo
