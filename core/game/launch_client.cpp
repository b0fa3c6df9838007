// What the launch, the automatic connection and the monitor share: the
// launch diary, process and window lookups limited to the client's own
// processes, hiding and restoring the client window, the download folder,
// the game server's file total and ending hung clients.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/app/commands_app.h"
#include "core/app/endpoints.h"
#include "core/game/launch.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "platform/url.h"

namespace brenvo {

namespace fs = std::filesystem;

namespace {

// Finds the client's processes and windows, hides or restores its window, and measures what it has
// downloaded and still has to. Nothing is cached: lookups take a new process snapshot, and the
// ones that pick client processes to end or windows to touch demand a known name as well as an
// executable inside the client folder. Failures come back as empty, false or 0, so callers cannot
// tell them from "nothing there". These three styles tie set_window_alpha to
// restore_client_window: one adds exactly the bits the other removes.
constexpr uint32_t kHidingStyles =
    platform::kWsExLayered | platform::kWsExToolWindow | platform::kWsExTransparent;

bool matches_any(std::string_view name, std::span<const std::string_view> names) {
  for (auto n : names)
    if (process_name_matches(name, n))
      return true;
  return false;
}

// An empty resolved path counts as a failure, so it can never be compared as if it were a real
// folder.
std::optional<fs::path> resolved(const std::string& host_path) {
  auto p = platform::resolved_path(host_path);
  if (!p || p->empty())
    return std::nullopt;
  return fs::path(*p);
}

// "0x" and lower-case digits, "0x0" for zero.
std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

} // namespace

bool process_name_matches(std::string_view name, std::string_view member) {
  // Also keeps member[i] in range in the loop below.
  if (name.size() != member.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Upper and lower case ASCII letters lie 32 apart ('A' is 65, 'a' is 97). Other bytes pass
    // unchanged, so the result does not depend on the locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(name[i]) != fold(member[i]))
      return false;
  }
  return true;
}

std::optional<std::string> connect_log_path() {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!base)
    return std::nullopt;
  return *base + "/brenvo-launcher/connect.log";
}

// Creates the folder on each call, so the first line on a new profile needs no setup beforehand.
void connect_log(const std::string& text) {
  auto path = connect_log_path();
  if (!path)
    return;
  (void)platform::create_folders(fs::path(*path).parent_path().string());
  (void)platform::append_to_file(*path, text + "\n");
}

// A failed snapshot reads as "not running". In play_launch_task that leads on to end_hung_clients,
// which takes a snapshot of its own.
bool any_process_running(std::span<const std::string_view> names) {
  auto list = platform::processes().snapshot();
  if (!list)
    return false;
  for (const auto& p : *list)
    if (matches_any(p.name, names))
      return true;
  return false;
}

// Comparing components rather than text keeps a sibling out: "RAGEMP2/x.exe" starts with the
// letters "RAGEMP" but is not inside that folder. If either path cannot be resolved the answer is
// false, so an unknown process is left alone.
bool exe_inside_folder(const std::string& exe, const std::string& folder) {
  if (exe.empty() || folder.empty())
    return false;
  auto e = resolved(exe);
  auto f = resolved(platform::host_path(folder));
  if (!e || !f)
    return false;
  auto ei = e->begin();
  for (auto fi = f->begin(); fi != f->end(); ++fi, ++ei) {
    if (fi->empty())
      continue; // a trailing separator
    if (ei == e->end() || *ei != *fi)
      return false;
  }
  // Something must remain after the folder's components; the folder itself is not inside itself.
  return ei != e->end();
}

std::vector<int> client_process_ids(const std::string& rage) {
  std::vector<int> out;
  auto list = platform::processes().snapshot();
  if (!list)
    return out;
  // The cheap name test comes first, so paths are resolved only for processes with a client name.
  for (const auto& p : *list)
    if (matches_any(p.name, CLIENT_PROCESS_NAMES) && exe_inside_folder(p.exe, rage))
      out.push_back(p.pid);
  return out;
}

// Looser than find_largest_client_window_proc: size and visibility do not matter, so it can also
// find a window that the automatic connection would pass over.
std::optional<platform::WindowId> find_client_window(const std::string& rage) {
  auto& win = platform::windows();
  std::vector<int> owners;
  // A separate flag, because an empty owner list is a valid answer and must not cause another
  // snapshot for each window.
  bool owners_read = false;
  for (auto w : win.top_level()) {
    if (win.class_name(w) != "CefBrowserWindow")
      continue;
    if (!owners_read) {
      owners = client_process_ids(rage);
      owners_read = true;
    }
    int pid = win.owner_pid(w);
    if (pid != 0 && std::find(owners.begin(), owners.end(), pid) != owners.end())
      return w;
  }
  return std::nullopt;
}

std::string window_handle_text(platform::WindowId w) { return hex(w); }

void set_window_alpha(platform::WindowId w) {
  auto& win = platform::windows();
  if (!win.exists(w)) {
    connect_log("окна уже нет");
    return;
  }
  uint32_t before = win.ex_style(w);
  // Makes repeated calls cheap. The monitor calls this on every pass, and without the early return
  // each pass would restyle the window and add a line to the log.
  if ((before & kHidingStyles) == kHidingStyles)
    return;
  uint32_t wanted = before | kHidingStyles;
  uint64_t setlong = win.set_ex_style(w, wanted);
  // Must follow the style change: Windows accepts an alpha value only for a window that already
  // has the layered style.
  bool alpha = win.set_alpha(w, 0);
  win.to_bottom(w);
  uint32_t after = win.ex_style(w);
  connect_log("прозрачность: было " + hex(before) + ", ставим " + hex(wanted) + ", стало " +
              hex(after) + ", setlong=" + hex(setlong) + ", alpha=" + (alpha ? "true" : "false"));
}

// Looks the window up again instead of relying on a stored handle, so it also works after a
// failure that never returned one. Only the hiding bits are cleared, the others stay as they are;
// without the layered style the alpha of 0 no longer applies.
void restore_client_window(const std::string& rage) {
  auto w = find_client_window(rage);
  if (!w)
    return;
  auto& win = platform::windows();
  win.set_ex_style(*w, win.ex_style(*w) & ~kHidingStyles);
  win.show(*w);
}

std::optional<std::string> client_resources_probe(const std::string& rage) {
  std::string folder = platform::path_join(rage, "client_resources");
  // Only the check uses the host form; the returned text is the plain joined path, which is why
  // same_folder converts both sides itself.
  if (platform::is_folder(platform::host_path(folder)))
    return folder;
  return std::nullopt;
}

uint64_t folder_bytes(const std::string& folder) { return dir_size(folder); }

uint64_t parse_client_total(std::string_view body) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends as 0 below. {"bytes": 1048576} gives 1048576, while -1 or "5" gives 0.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object())
    return 0;
  auto it = doc.find("bytes");
  // 5.0 and numbers beyond 64 bits parse as floats: not a whole count.
  if (it == doc.end() || !it->is_number_unsigned())
    return 0;
  return it->get<uint64_t>();
}

std::optional<std::string> client_total_url(const std::string& host) {
  return platform::build_url("http", host, endpoint_launcher_assets_port(), "/launcher/assets");
}

uint64_t fetch_client_total(const std::string& host) {
  auto url = client_total_url(host);
  if (!url)
    return 0;
  platform::http::Client client;
  auto request = platform::http::get(*url);
  request.timeout_seconds = 6;
  std::string body;
  auto outcome = client.fetch(request, body, 1u << 20);
  if (!outcome.ok())
    return 0;
  return parse_client_total(body);
}

int end_hung_clients(const std::string& rage) {
  auto list = platform::processes().snapshot();
  if (!list)
    return 0;
  // Counts successful terminations only; the caller pauses before the new start when this is above
  // 0.
  int ended = 0;
  for (const auto& p : *list) {
    // Only the client's own processes: these names are common enough that a
    // machine-wide sweep would end other programs.
    if (!matches_any(p.name, CLIENT_PROCESS_NAMES) || !exe_inside_folder(p.exe, rage))
      continue;
    if (platform::processes().terminate(p.pid, p.exe))
      ++ended;
  }
  return ended;
}

} // namespace brenvo
