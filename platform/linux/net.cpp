/*
 * Finds a host's address and measures how long a TCP connection to it takes. The Address from
 * resolve_first or loopback_v4 goes to timed_connect_ms, which closes its socket before returning,
 * so just the time is left. The limit covers the connection, not the name lookup before it.
 */
#include "platform/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

std::optional<Address> resolve_first(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
    return std::nullopt;
  Address a;
  // The length is set only together with a copied address. Later entries in the list are not
  // tried.
  if (list->ai_addrlen <= sizeof a.storage) {
    std::memcpy(&a.storage, list->ai_addr, list->ai_addrlen);
    a.length = list->ai_addrlen;
  }
  freeaddrinfo(list);
  if (a.length == 0)
    return std::nullopt;
  return a;
}

std::optional<uint64_t> timed_connect_ms(const Address& address, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Non-blocking, so connect returns at once with EINPROGRESS and the wait is left to poll, which
  // can be limited.
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  std::optional<uint64_t> result;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  bool connected = rc == 0;
  if (!connected && errno == EINPROGRESS) {
    for (;;) {
      // Worked out anew each round, so a signal does not extend the wait: interrupted after 100 of
      // 250 ms, poll gets about 150.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        break;
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR)
        continue;
      if (n > 0) {
        // poll also wakes for a refused connection; SO_ERROR tells the two apart.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
      }
      break;
    }
  }
  if (connected) {
    auto took = Clock::now() - start;
    // A connection made after the limit counts as none. Whole milliseconds are rounded down, so 0
    // is a valid result.
    if (took <= limit)
      result = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  ::close(fd);
  return result;
}

Address loopback_v4(uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.length = sizeof(sockaddr_in);
  return a;
}

} // namespace platform::net
