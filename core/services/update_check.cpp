/*
 * Answers whether the launcher service offers a build other than the one running. The manifest is
 * fetched first, every failure folded into one fixed answer, then handed by value to a second step
 * that adds the version fields. That step makes no request itself: it needs only a manifest, the
 * installed-build record and a host object that finds the running executable.
 */
#include "core/services/update_check.h"

#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/folders.h"
#include "core/services/release_verify.h"
#include "core/services/remote_body.h"
#include "core/services/update.h"
#include "platform/http.h"
#include "platform/process.h"

#include "brenvo/build_config.h"

namespace brenvo {

namespace http = platform::http;

namespace {

bool running_build_matches(const UpdateHost& host, std::string_view expected) {
  if (trim_ws(expected).empty())
    return false;
  auto exe = host.current_exe();
  // An executable that cannot be located counts as no match, so an offered build then shows as
  // newer.
  return exe && file_sha256_matches_at(*exe, expected);
}

} // namespace

UpdateHost real_update_host() {
  UpdateHost h;
  h.current_exe = [] { return platform::current_exe(); };
  h.spawn = [](const std::string& exe, const std::vector<std::string>& args) {
    return platform::spawn_detached(exe, args);
  };
  return h;
}

unsigned update_check_timeout_seconds() {
  return endpoint_timeout_s("updateCheckTimeoutSeconds", kUpdateCheckTimeoutSeconds);
}

nlohmann::json launcher_manifest_fetch() {
  const nlohmann::json failure = {{"available", false}};
  http::Client client;
  if (client.init_error())
    return failure;
  http::Request request = http::get(api_base_url() + "/api/launcher");
  request.timeout_seconds = update_check_timeout_seconds();
  std::string body;
  http::Outcome outcome = client.fetch(request, body);
  // The head is tested before its status is read, since an outcome may carry none.
  if (!outcome.ok() || !outcome.head || outcome.head->status < 200 || outcome.head->status > 299)
    return failure;
  // The manifest goes back to the page whole, and writing it out recurses
  // once per level: bounded like every other remote body.
  auto doc = decode_remote_json(body);
  if (!doc)
    return failure;
  return std::move(*doc);
}

nlohmann::json update_info(nlohmann::json manifest, const UpdateHost& host) {
  auto installed = installed_read();
  // The record wins over the compiled-in version; it supplies only this text, while "newer" rests
  // on the executable's own bytes.
  std::string current = installed ? installed->version : build::kVersion;
  bool newer = false;
  if (manifest.is_object()) {
    auto sha = manifest.find("sha256");
    auto available = manifest.find("available");
    // In this order: the executable is hashed only for an offered build.
    if (sha != manifest.end() && sha->is_string() && available != manifest.end() &&
        available->is_boolean() && available->get<bool>() &&
        !sha->get_ref<const std::string&>().empty() && release_key_load())
      newer = !running_build_matches(host, sha->get_ref<const std::string&>());
    // The fetch's failure answer is an object too, so {"available":false} comes back with
    // "current" filled in and "newer" false.
    manifest["current"] = current;
    manifest["newer"] = newer;
  }
  return manifest;
}

nlohmann::json app_update_check_with(const UpdateHost& host) {
  return update_info(launcher_manifest_fetch(), host);
}

} // namespace brenvo
