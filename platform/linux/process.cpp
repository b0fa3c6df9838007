/*
 * Process basics: identity, program path, detached starts, exit and termination signals. For the
 * signals, the handler writes the signal number to a pipe and a watcher thread reads it and runs
 * the callback, where ordinary code is allowed.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/linux/spawn.h"
#include "platform/paths.h"

namespace platform {

int current_pid() { return static_cast<int>(::getpid()); }
uint32_t current_user() { return static_cast<uint32_t>(::geteuid()); }

namespace {

int g_end_pipe[2] = {-1, -1};
std::mutex g_end_mu;
std::function<void(int)> g_on_end;

// Only the write is safe in a signal handler: the rest runs on the watcher.
void on_end_signal(int sig) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char c = static_cast<char>(sig);
  (void)!::write(g_end_pipe[1], &c, 1);
  errno = saved;
}

} // namespace

void watch_termination(std::function<void(int)> on_end) {
  {
    std::lock_guard<std::mutex> lock(g_end_mu);
    g_on_end = std::move(on_end);
  }
  static std::once_flag installed;
  // Later calls just replace the callback.
  std::call_once(installed, [] {
    if (::pipe2(g_end_pipe, O_CLOEXEC) != 0)
      return;
    std::thread([] {
      char c = 0;
      // Waits for one byte and then the thread ends, so the callback runs at most once; further
      // signals have no effect beyond their write.
      while (::read(g_end_pipe[0], &c, 1) < 0 && errno == EINTR) {
      }
      std::function<void(int)> f;
      {
        std::lock_guard<std::mutex> lock(g_end_mu);
        f = g_on_end;
      }
      if (f)
        f(static_cast<unsigned char>(c));
    }).detach();
    // Handlers go in last, when the pipe they write to exists.
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      ::sigaction(sig, &sa, nullptr);
  });
}

brenvo::Result<std::string> current_exe() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      return brenvo::err(sys_error_text(errno));
    // readlink cuts a long path silently, so a full buffer may hold a partial one: 256 bytes grow
    // to 512 and it is read again.
    if (static_cast<size_t>(n) < buf.size())
      return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

brenvo::Status spawn_detached(const std::string& exe, const std::vector<std::string>& args) {
  // The core may hand over a Windows-form path; a host path passes unchanged.
  detail::SpawnOptions o = detail::detached(host_path(exe), args);
  o.wine = detail::Wine::required;
  auto started = detail::spawn(o);
  if (!started)
    return brenvo::err(started.error());
  return {};
}

void exit_process(int code) {
  // _exit skips atexit handlers and static destructors and does not flush stdio, so that is done
  // first.
  std::fflush(nullptr);
  _exit(code);
}

} // namespace platform
