// The model server process: the one slot that holds the child we started,
// the health probe, the start with its health wait, the stop, and the two
// commands that switch the model on and off.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/assistant/ai_config.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

// Our server child. Dropping it kills the process unless it was already
// ended through it; a process whose exit was collected is never signalled,
// its pid may be another's by now.
class ServerHandle {
public:
  explicit ServerHandle(int pid) : pid_(pid) {}
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;

  int pid() const { return pid_; }
  bool exited();
  // SIGKILL and the wait for its end; skipped once its exit is collected.
  void terminate_and_wait();

private:
  int pid_;
  bool done_ = false;
};

// Held by a start or a stop for its whole run; questions never take it.
struct AiServerSlot {
  std::mutex mu;
  std::unique_ptr<ServerHandle> child;
};

// Created on first use and never destroyed.
AiServerSlot& ai_server_slot();

// The model server goes with the launcher: called on every way out, it ends
// the child and whatever runs from the engine folders, without waiting for a
// start that holds the slot; a start still under way then starts nothing.
void end_model_server_at_exit();

bool ai_server_healthy(const AiConfig& c);
// Ends the child held in the slot, if any, and empties it.
void stop_model_child(AiServerSlot& slot);
// Ends the server programs that run from the assistant's engine folders,
// ours or an earlier launcher's; nothing named so elsewhere is touched.
void kill_model_server();

// "-t": the logical processor count held between 4 and 10, 6 when none is known.
int server_threads(unsigned logical);
std::vector<std::string> server_args(const std::string& model, uint16_t port, int layers,
                                     int threads, bool no_webui);

// The caller holds the slot's lock.
Status ai_server_start(shell::App& app, AiServerSlot& slot, const AiConfig& c,
                       const std::string& program, const std::string& model, int layers,
                       bool no_webui);

// The commands' bodies, blocking.
Status ai_start(shell::App& app, const AiConfig& c);
void ai_stop(const AiConfig& c);

void register_ai_commands(CommandRegistry& r);

} // namespace brenvo
