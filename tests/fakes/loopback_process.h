// brenvo-loopback as a process on a machine of its own (a temporary home,
// XDG folders and system root), driven with brenvo-ctl.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/subprocess.h"

namespace fake {

inline std::string bin_path(const std::string& name) { return BRENVO_BIN_DIR "/" + name; }

// The environment of a process that must not see this machine's folders.
struct Machine {
  std::string root = make_temp_dir();
  std::map<std::string, std::string> vars;

  Machine() {
    ::mkdir((root + "/run").c_str(), 0700);
    vars = {{"HOME", root + "/home"},
            {"XDG_CONFIG_HOME", root + "/config"},
            {"XDG_CACHE_HOME", root + "/cache"},
            {"XDG_DATA_HOME", root + "/data"},
            {"XDG_RUNTIME_DIR", root + "/run"},
            {"BRENVO_SYSTEM_ROOT", root + "/system"},
            {"BRENVO_UNELEVATED", ""},
            {"BRENVO_TEST_ENDPOINTS", ""},
            {"NO_PROXY", "127.0.0.1"}};
  }
  ~Machine() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string data_dir() const { return root + "/config/BRENVO"; }
};

// The host started on a machine; url stays empty when it printed no address.
struct LoopbackHost {
  Machine& env;
  Subprocess proc;
  std::string url;

  LoopbackHost(Machine& e, std::vector<std::string> extra = {},
               std::string exe = bin_path("brenvo-loopback"))
      : env(e), proc(with(std::move(exe), std::move(extra)), e.vars) {
    auto line = proc.read_line(kHangMs);
    const std::string prefix = "listening ";
    if (line && line->rfind(prefix, 0) == 0)
      url = line->substr(prefix.size());
  }
  static std::vector<std::string> with(std::string exe, std::vector<std::string> extra) {
    extra.insert(extra.begin(), std::move(exe));
    return extra;
  }

  // brenvo-ctl with the address in its environment, off its command line.
  std::map<std::string, std::string> ctl_env() const {
    auto vars = env.vars;
    vars["BRENVO_URL"] = url;
    return vars;
  }
  RunResult ctl(std::vector<std::string> args) {
    args.insert(args.begin(), bin_path("brenvo-ctl"));
    return run(args, ctl_env());
  }
  nlohmann::json windows() { return nlohmann::json::parse(ctl({"windows"}).out, nullptr, false); }
  // The window's state as the host reports it; null when there is none.
  nlohmann::json window(const std::string& label) {
    for (const auto& w : windows().value("windows", nlohmann::json::array()))
      if (w.value("label", "") == label)
        return w;
    return nullptr;
  }
  bool visible(const std::string& label) { return window(label).value("visible", false); }
  // A listener whose stdout carries one event per line, returned once it has
  // subscribed; none when it did not.
  std::unique_ptr<Subprocess> listen(std::vector<std::string> events) {
    events.insert(events.begin(), {bin_path("brenvo-ctl"), "listen"});
    auto p = std::make_unique<Subprocess>(std::move(events), ctl_env(), true, true);
    if (p->read_line(kHangMs) != std::optional<std::string>("subscribed"))
      return nullptr;
    return p;
  }
};

} // namespace fake
