// Addresses built from parts by the URL library, never pasted together.
#pragma once

#include <optional>
#include <string>

namespace platform {

// scheme://host:port/path; none when host is not a plain name or address
// (an IPv6 address may come with or without brackets).
std::optional<std::string> build_url(const std::string& scheme, const std::string& host, int port,
                                     const std::string& path);

} // namespace platform
