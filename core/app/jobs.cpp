/*
 * Starts and cancels the two long jobs on command. A start copies the installed job, puts a new
 * token in the matching Flags slot and spawns the job with that token; a cancel sets the same
 * atomic through the slot. g_jobs_mu guards the installed jobs, while each slot's own mutex guards
 * its token.
 */
#include "core/app/jobs.h"

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/runtime.h"

namespace brenvo {

// A job started earlier still holds its own token, but from here on flags_cancel reaches only the
// newest one.
CancelToken flags_start(Flags::Slot& slot) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.token = token;
  return token;
}

// Before the first start this does nothing. The token stays in the slot after a job ends, so a
// late cancel merely sets a flag.
void flags_cancel(Flags::Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.token)
    (*slot.token)->store(true);
}

namespace {

std::mutex g_jobs_mu;
PlayJob g_play_job;
InstallJob g_install_job;

struct PlayLaunchArgs {
  std::string host;
  uint16_t port = 0;
  std::shared_ptr<Flags> flags;
};

struct FlagsArgs {
  std::shared_ptr<Flags> flags;
};

// A copy, so the job runs outside the lock and a test may swap the slot meanwhile.
template <class Job> Job job_in(const Job& slot) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  return slot;
}

Result<std::string> play_launch(CommandContext& c, const PlayLaunchArgs& a) {
  PlayJob job = job_in(g_play_job);
  // Tested before flags_start, so a refused start leaves the slot's token as it was.
  if (!job)
    return err("Запуск игры в этой сборке ещё не встроен");
  CancelToken token = flags_start(a.flags->play);
  shell::App* app = &c.app;
  // The host, port and token are captured by value because the command's arguments may be gone
  // while the job runs. The application is captured by pointer and must outlive the job.
  runtime::spawn(
      [job, app, h = endpoint_game_host(a.host), p = a.port, token] { job(*app, h, p, token); });
  return std::string("null");
}

Result<std::string> install_start(CommandContext& c, const FlagsArgs& a) {
  InstallJob job = job_in(g_install_job);
  if (!job)
    return err("Установка клиента в этой сборке ещё не встроена");
  CancelToken token = flags_start(a.flags->install);
  shell::App* app = &c.app;
  runtime::spawn([job, app, token] { job(*app, token); });
  // The job returns nothing, so this answer does not tell how it ended.
  return std::string("null");
}

Result<std::string> play_cancel(CommandContext&, const FlagsArgs& a) {
  flags_cancel(a.flags->play);
  return std::string("null");
}

Result<std::string> install_cancel(CommandContext&, const FlagsArgs& a) {
  flags_cancel(a.flags->install);
  return std::string("null");
}

} // namespace

// Affects later starts only, since a started job runs from its copy. Setting an empty job makes
// play_launch answer its error again.
void set_play_job(PlayJob job) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_play_job = std::move(job);
}

void set_install_job(InstallJob job) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_install_job = std::move(job);
}

void register_job_commands(CommandRegistry& r) {
  constexpr auto flags = field<&FlagsArgs::flags>("flags", arg::state<Flags>);
  r.add("play_launch", RunMode::Main, play_launch, field<&PlayLaunchArgs::host>("host", arg::text),
        field<&PlayLaunchArgs::port>("port", arg::port),
        field<&PlayLaunchArgs::flags>("flags", arg::state<Flags>));
  r.add("install_start", RunMode::Main, install_start, flags);
  r.add("play_cancel", RunMode::Main, play_cancel, flags);
  r.add("install_cancel", RunMode::Main, install_cancel, flags);
}

} // namespace brenvo
