// Remote addresses and names fixed at build time. A test build reads
// overrides from the JSON file named by BRENVO_TEST_ENDPOINTS; a shipped build
// reads nothing.
#pragma once

#include <string>

namespace brenvo {

// Root of the maker's web service (the payment paths follow it directly).
std::string endpoint_api_root();
// Host name of the hosts-file entry.
std::string endpoint_hosts_name();

} // namespace brenvo
