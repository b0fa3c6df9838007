// A machine for the launch tests: temporary known folders and system root,
// the in-memory processes, windows and clock, the client's folder C:\RAGEMP
// and helpers to add the client's processes and windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/game/launch.h"
#include "fakes/fake_app.h"
#include "fakes/fake_desktop.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/paths.h"

namespace fake {

struct LaunchMachine {
  TempFolders folders;
  std::string root = folders.root + "/system";
  std::string rage = "C:\\RAGEMP";
  std::string rage_host = root + "/drive_c/RAGEMP";
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeWindows> wins = std::make_shared<FakeWindows>();
  FakeApp app;

  LaunchMachine() {
    std::filesystem::create_directories(rage_host);
    platform::set_system_root_override(root);
    brenvo::runtime::set_clock(clock);
    platform::set_processes_override(procs);
    platform::set_windows_override(wins);
  }
  ~LaunchMachine() {
    platform::set_windows_override(nullptr);
    platform::set_processes_override(nullptr);
    brenvo::runtime::set_clock(nullptr);
    platform::set_system_root_override(std::nullopt);
  }

  // A process of the client's folder (or of another folder when given).
  void add_process(int pid, const std::string& name, const std::string& folder = {}) {
    procs->add(pid, name, (folder.empty() ? rage_host : folder) + "/" + name);
  }
  // A client window owned by pid, with its input surface unless told otherwise.
  platform::WindowId add_client_window(int pid, int w = 1270, int h = 720, bool input = true,
                                       bool visible = true) {
    auto top = wins->add_top("CefBrowserWindow", visible, w, h, pid);
    if (input) {
      FakeWindows::Win child;
      child.cls = "Chrome_RenderWidgetHostHWND";
      child.parent = top;
      child.width = w;
      child.height = h;
      wins->add(child);
    }
    return top;
  }

  std::vector<std::string> diary() {
    std::vector<std::string> out;
    std::string path = folders.cache + "/brenvo-launcher/connect.log";
    if (!file_exists(path))
      return out;
    std::string text = read_file(path), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& [name, payload] : app.events_copy())
      if (name == "launch:progress")
        out.push_back(payload);
    return out;
  }
  // "stage@pct" of every event, for sequence checks.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (auto& e : progress())
      out.push_back(e["stage"].get<std::string>() + "@" +
                    std::to_string(static_cast<int>(e["pct"].get<double>())));
    return out;
  }
};

} // namespace fake
