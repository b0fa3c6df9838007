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
#include <filesystem>
#include <map>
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
    bus_.reset();
    if (!wm_home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(wm_home_, ec);
    }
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
  // A window manager from Debian's archive: "metacity", "xfwm4" or "openbox",
  // each without its compositor; false when it is not installed. It is up
  // once the root window names it (the caller's check).
  bool start_window_manager(const std::string& name = "metacity") {
    const std::string bin = "/usr/bin/" + name;
    if (display_.empty() || access(bin.c_str(), X_OK) != 0)
      return false;
    // No session bus here: settings from memory, no accessibility probe.
    std::map<std::string, std::string> env{{"DISPLAY", display_},
                                           {"GSETTINGS_BACKEND", "memory"},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""}};
    std::vector<std::string> argv{bin, "--replace"};
    if (name == "metacity") {
      argv.insert(argv.end(), {"--sm-disable", "--compositor=none"});
    } else if (name == "xfwm4") {
      // xfwm4 reads its settings only through xfconfd, which a bus of its
      // own starts, with an empty settings folder: the defaults, whatever
      // the machine's user has chosen.
      if (access("/usr/bin/dbus-daemon", X_OK) != 0)
        return false;
      wm_home_ = make_temp_dir();
      bus_ = std::make_unique<Subprocess>(
          std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                   "--print-address"},
          std::map<std::string, std::string>{{"XDG_CONFIG_HOME", wm_home_}});
      auto address = bus_->read_line(kHangMs);
      if (!address || address->empty())
        return false;
      env["DBUS_SESSION_BUS_ADDRESS"] = *address;
      env["XDG_CONFIG_HOME"] = wm_home_;
      argv.insert(argv.end(), {"--compositor=off", "--sm-client-disable"});
    } else if (name == "openbox") {
      argv.push_back("--sm-disable");
    }
    window_manager_ = std::make_unique<Subprocess>(argv, env, false);
    return window_manager_->started();
  }

private:
  std::unique_ptr<Subprocess> server_;
  std::unique_ptr<Subprocess> compositor_;
  std::unique_ptr<Subprocess> window_manager_;
  std::unique_ptr<Subprocess> bus_; // xfwm4's settings bus
  std::string wm_home_;
  std::string display_;
};

} // namespace fake
