// Remote addresses and names fixed at build time. A test build reads
// overrides from the JSON file named by BRENVO_TEST_ENDPOINTS; a shipped build
// reads nothing.
#pragma once

#include <optional>
#include <string>

namespace brenvo {

// Root of the maker's web service (the payment paths follow it directly).
std::string endpoint_api_root();
// The page is built with the maker's addresses: in a test build, an address
// under the build's own service root is moved under the overridden one, so
// that its fetches reach the local fakes. Any other address, and every address
// in a shipped build, is kept as given.
std::string endpoint_rebased(const std::string& url);
// Host name of the hosts-file entry.
std::string endpoint_hosts_name();

// ---- Client installation ----
// Where the client's setup program comes from: "https://" + the build's
// download host (override "rageDownloadRoot").
std::string endpoint_rage_download_root();
// The SHA-256 the downloaded setup must have, as set at build time (override
// "rageSetupSha256"); empty when none is pinned.
std::string endpoint_rage_setup_sha256();
// Whether the setup download may follow redirects to http://127.0.0.1 (the
// fakes speak plain HTTP). Always false in a shipped build (override "loopbackHttp").
bool endpoint_loopback_http();

// ---- Game launch ----
// The port of the game server's launcher endpoint "/launcher/assets": 63222
// (a test build reads the override "launcherAssetsPort").
int endpoint_launcher_assets_port();
// The page names the game server by the host it was built with. In a test
// build with the override "gameHost", that host stands in for whatever host
// the page names (the status's ping and counts, the launch), so that a fake on
// this machine answers; as given otherwise, and always in a shipped build.
std::string endpoint_game_host(const std::string& host);
// The status address the page gives for its game server HOST: in a test build
// with "gameHost", an address on HOST's launcher port 63222 moves to the
// stand-in host and to "launcherAssetsPort", where the fake game server
// answers; any other address is kept as given.
std::string endpoint_game_url(const std::string& host, const std::string& url);
// ---- Assistant ----
// ---- Community counters (the payment root is endpoint_api_root) ----
// Web addresses of the three networks and the community's names on them
// (overrides "telegramWeb", "telegramChannel", "discordWeb", "discordInvite",
// "vkWeb", "vkName").
std::string endpoint_telegram_web();
std::string endpoint_telegram_channel();
std::string endpoint_discord_web();
std::string endpoint_discord_invite();
std::string endpoint_vk_web();
std::string endpoint_vk_name();
// ---- Law texts ----
// Raw-file base of the law texts' repository (override "lawTextsBase").
std::string endpoint_law_texts_base();
// ---- Self-update ----
// The release-signing public key text, as set at build time through
// TISKEL_RELEASE_PUBKEY (override "releasePubkey").
std::string endpoint_release_pubkey();

// ---- Time-outs ----
// A request's whole bound in seconds: `shipped`, or in a test build the
// override member `key` when it is a positive integer, so that a test against
// a peer that never answers need not wait the real bound out.
unsigned endpoint_timeout_s(const char* key, unsigned shipped);

// ---- Test overrides of other modules ----
// A test build's override member `key` as JSON text, for modules whose
// settings are more than one address (the assistant's); none when absent,
// and always none in a shipped build.
std::optional<std::string> endpoint_override_json(const char* key);

#ifdef BRENVO_TESTING
// Unit tests set overrides in-process (a JSON object text with the file's
// keys) instead of through the environment; none restores the file's.
void set_test_endpoints(std::optional<std::string> json_text);
#endif

} // namespace brenvo
