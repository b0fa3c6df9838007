// Name resolution and a timed TCP connect, for the server ping.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The first address the system resolver gives for host and port (a stream
// socket, IPv4 or IPv6); none when the name does not resolve.
std::optional<Address> resolve_first(const std::string& host, uint16_t port);

// Connects to address and closes at once, sending nothing. The whole
// milliseconds from just before the connect until it was established with no
// pending socket error; none when refused, failed or not done within limit.
std::optional<uint64_t> timed_connect_ms(const Address& address, std::chrono::milliseconds limit);

// 127.0.0.1 at port, for tests and demos that must not resolve anything.
Address loopback_v4(uint16_t port);

} // namespace platform::net
