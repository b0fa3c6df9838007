// One launcher per user: flock on a lock file plus a Unix socket in a 0700
// runtime folder ($XDG_RUNTIME_DIR, else /tmp/brenvo-<uid>). Only peers of the
// same uid (SO_PEERCRED) are heard.
#pragma once

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

class SingleInstanceGuard {
public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  virtual ~SingleInstanceGuard() = default;
};

struct SingleInstanceOutcome {
  // Set when this process holds the guard; on_message is then called from the
  // guard's own thread for every later start.
  std::unique_ptr<SingleInstanceGuard> guard;
  // True when another instance holds the guard and got our args.
  bool forwarded = false;
};

// Either takes the guard or hands args and cwd to the running instance.
brenvo::Result<SingleInstanceOutcome>
single_instance_acquire(const std::string& app_id, const std::vector<std::string>& args,
                        const std::string& cwd, SingleInstanceGuard::Handler on_message);

// Waits until no process holds the guard of app_id, at most limit; true when
// it is free. The update hand-over uses it so that the new build does not
// start while the old one, still ending, would take its start over.
bool single_instance_wait_free(const std::string& app_id, std::chrono::milliseconds limit);

// The runtime folder in use (created 0700 when missing).
brenvo::Result<std::string> runtime_dir();

// Test doubles: a folder used in place of the runtime folder (created 0700 when
// missing and checked like /tmp/brenvo-<uid>; empty restores the real lookup),
// and the uid a peer must have to be heard (none: our own).
void set_runtime_dir_override(std::string dir);
void set_peer_uid_override(std::optional<unsigned> uid);

} // namespace platform
