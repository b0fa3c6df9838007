// Client of the desktop shell's test-control socket (test builds of the
// launcher, $BRENVO_GTK_CONTROL): one JSON request line, one JSON answer line.
// Also an Xvfb display of our own for whole-process tests and benchmarks.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/subprocess.h"

namespace fake {

// The answer, {"ok":true,"value":...} or {"ok":false,"error":...}; none when
// the socket is not there (yet) or the shell went away before answering.
inline std::optional<nlohmann::json>
gtk_control(const std::string& socket_path, const nlohmann::json& request, int timeout_ms = kHangMs) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string line = request.dump() + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string in;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (in.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  auto nl = in.find('\n');
  if (nl == std::string::npos)
    return std::nullopt;
  auto parsed = nlohmann::json::parse(in.substr(0, nl), nullptr, false);
  if (parsed.is_discarded())
    return std::nullopt;
  return parsed;
}

// Asks until the shell answers ok or timeout_ms passes; the last answer.
inline std::optional<nlohmann::json> gtk_control_until_ok(const std::string& socket_path,
                                                          const nlohmann::json& request,
                                                          int timeout_ms = kHangMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::optional<nlohmann::json> last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = gtk_control(socket_path, request, timeout_ms);
    if (last && last->value("ok", false))
      return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

// An Xvfb server on a free display; display() is empty when none could start.
class XvfbDisplay {
public:
  // extra: more server options, such as {"-extension", "RANDR"} to leave one out.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24",
                       const std::vector<std::string>& extra = {}) {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
      return;
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                  screen,          "-nolisten",  "tcp",
                                  // no reset when the last client leaves: a
                                  // program connecting then would find none
                                  "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<Subprocess>(argv);
    if (!server_->started())
      return;
    if (auto n = server_->read_line(kHangMs); n && !n->empty())
      display_ = ":" + *n;
  }
  ~XvfbDisplay() {
    compositor_.reset();
    window_manager_.reset();
    if (server_ && server_->running()) {
      server_->kill_now();
      server_->wait(kHangMs);
    }
  }
  const std::string& display() const { return display_; }
  // xcompmgr makes transparent windows show what is behind them; false when absent.
  bool start_compositor() {
    if (display_.empty() || access("/usr/bin/xcompmgr", X_OK) != 0)
      return false;
    compositor_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/xcompmgr"},
        std::map<std::string, std::string>{{"DISPLAY", display_}}, false);
    return compositor_->started();
  }
  // Kills it, as a compositor that quits under a running desktop.
  void stop_compositor() { compositor_.reset(); }
  // metacity, a window manager that prevents focus stealing; false when it is
  // not installed. It is up once the root window names it (the caller's check).
  bool start_window_manager() {
    if (display_.empty() || access("/usr/bin/metacity", X_OK) != 0)
      return false;
    window_manager_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/metacity", "--replace", "--sm-disable",
                                 "--compositor=none"},
        // No session bus here: its settings from memory, no accessibility probe.
        std::map<std::string, std::string>{
            {"DISPLAY", display_}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "1"}},
        false);
    return window_manager_->started();
  }

private:
  std::unique_ptr<Subprocess> server_;
  std::unique_ptr<Subprocess> compositor_;
  std::unique_ptr<Subprocess> window_manager_;
  std::string display_;
};

} // namespace fake
