// The two socket calls whose rules differ between systems. Everything else about sockets is
// SFML's.
#pragma once

#include "platform/result.h"

#include <SFML/Network/Socket.hpp>
#include <SFML/Network/SocketHandle.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// One send on a connected socket: hands the system up to size bytes and reports how many it
// took. A peer that has gone away gives Disconnected; it never raises a signal in the process.
struct SocketSendResult {
    std::size_t sent;           // bytes the system accepted; 0 unless status is Done
    sf::Socket::Status status;  // Done, or the failure mapped to SFML's socket statuses
};
SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size);

// Connects a socket to an IPv4 address (host byte order) and port, waiting at most timeoutMs,
// and leaves it blocking. A refused connection fails as soon as the system reports it; SFML's
// own bounded connect watches only for the socket turning writable, and Windows reports a
// refused connection otherwise, so it waited out the bound. With stop, the wait looks at the
// flag at least every connectStopCheckMs and gives up once it is true.
constexpr int connectStopCheckMs = 200;
Result connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace platform
