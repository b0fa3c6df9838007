// Addresses from parts through libcurl's URL API, which refuses a host that
// would change the address's meaning ('/', '@', '?', '#', blanks).
#include <curl/curl.h>

#include "platform/url.h"

namespace platform {

// Gives the address text, or nullopt when the host is empty or libcurl refuses a part.
std::optional<std::string> build_url(const std::string& scheme, const std::string& host, int port,
                                     const std::string& path) {
  if (host.empty())
    return std::nullopt;
  std::string h = host;
  // An IPv6 literal must stand in brackets or its colons would read as a port separator: "::1"
  // becomes "[::1]", while "[::1]" is left as it is.
  if (h.find(':') != std::string::npos && h.front() != '[')
    h = "[" + h + "]";
  CURLU* u = curl_url();
  if (!u)
    return std::nullopt;
  std::optional<std::string> out;
  std::string port_text = std::to_string(port);
  // The chain stops at the first part refused, and out then stays empty.
  if (curl_url_set(u, CURLUPART_SCHEME, scheme.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_HOST, h.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_PORT, port_text.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      // The text belongs to libcurl, so it is copied before curl_free.
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return out;
}

} // namespace platform
