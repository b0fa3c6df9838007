// Process start-up, the application assembly and the window lifecycle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace brenvo {

using BackendFactory = std::function<std::unique_ptr<shell::Backend>()>;

// The whole start-up; answers the exit code.
int launcher_main(const std::vector<std::string>& args, const BackendFactory& make_backend);

// Arguments after the program path joined by single blanks, unquoted; none
// at all when there are none.
std::optional<std::string> runas_parameters(const std::vector<std::string>& args);

// The value after the first "--add-hosts" (program path included), when the flag is present.
struct HostsMode {
  std::optional<std::string> value; // none: flag last
};
std::optional<HostsMode> find_hosts_mode(const std::vector<std::string>& args);

shell::Assembly app_assembly();

shell::TraySpec tray_spec();
brenvo::Status app_setup(shell::App& app);
void handle_tray_menu(shell::App& app, const std::string& id);
void show_main_window(shell::App& app);
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

} // namespace brenvo
