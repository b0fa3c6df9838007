// The loopback shell: pages served on 127.0.0.1 over HTTP, commands and events
// over a WebSocket, windows kept as state only. A development and test host;
// the shipped program runs on the desktop backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/shell.h"

namespace shell {

// One served file: the body as is, its media type and any extra headers
// (the content-security policy of HTML pages travels here).
struct Asset {
  std::string body;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
};

struct LoopbackOptions {
  unsigned short port = 0; // 0 = random
  // Prints "listening http://127.0.0.1:PORT/?token=TOKEN" as the first line of stdout.
  bool print_listening = true;
  // Looks up a request path ("/index.html"); nullopt answers 404. May be empty.
  std::function<std::optional<Asset>(const std::string& path)> assets;
  // When assets is empty: every GET is answered from this table through
  // resolve_asset under the context's policy, and HTML pages get the bridge
  // as a nonce'd inline script. Must outlive the run.
  const AssetTable* asset_table = nullptr;
  // Called once with the same address the listening line gives, before setup
  // runs; lets an in-process host learn the random port and token.
  std::function<void(const std::string& url)> on_listening;
  // Labels whose build is refused, as a desktop without room for another
  // window would: how tests reach the pages' answers to that.
  std::vector<std::string> refused_windows;
  // The work area of the desktop this host stands in for, asked at each
  // build and resize: windows are held to it as a desktop holds them.
  // Empty: no bound.
  std::function<WorkArea()> work_area;
};

std::unique_ptr<Backend> make_loopback_backend(LoopbackOptions options);

} // namespace shell
