// The game server's status address in a file of its own: it alone of the
// endpoints builds an address through the URL library, which every program
// linking the endpoints would otherwise load with its thirty dependencies at
// its start (the bench's capture and check among them).
#include "core/app/endpoints.h"
#include "platform/url.h"

namespace brenvo {

std::string endpoint_game_url(const std::string& host, const std::string& url) {
  const std::string stand_in = endpoint_game_host(host);
  const std::string own = "http://" + host + ":63222/";
  if (stand_in == host || url.compare(0, own.size(), own) != 0)
    return url;
  // The rest of the address is kept byte for byte, as endpoint_rebased keeps it.
  auto root = platform::build_url("http", stand_in, endpoint_launcher_assets_port(), "/");
  return root ? *root + url.substr(own.size()) : url;
}

} // namespace brenvo
