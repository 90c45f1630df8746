// Addresses of both families and the non-blocking connects that race between them. The system's
// resolver and its socket address structures differ between systems; the order of the attempts
// (which address when) is the network layer's business, built on these calls.
#pragma once

#include "platform/result.h"

#include <SFML/Network/SocketHandle.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class AddressFamily { Ipv4, Ipv6 };

// One place to connect to: a family, an address and a port, held as the system's own socket
// address so that a connect takes it as it is.
struct SocketAddress {
    AddressFamily family = AddressFamily::Ipv4;
    std::array<unsigned char, 32> storage{};  // the system's sockaddr_in or sockaddr_in6
    std::size_t length = 0;
};

// The address in host byte order at port.
SocketAddress ipv4Address(std::uint32_t address, unsigned short port);
// The 16 bytes of an IPv6 address (network order) at port.
SocketAddress ipv6Address(const std::array<unsigned char, 16>& address, unsigned short port);

// "127.0.0.1:80", "[2001:db8::1]:443": the address as a log line names it.
std::string addressText(const SocketAddress& address);
// "IPv4" or "IPv6".
const char* familyName(AddressFamily family);

// Every address of both families the system's resolver (its hosts file, DNS) gives for name, in
// the resolver's order (its preference: the first is the one to try first). A failure names the
// resolver's reason; it is never an empty list.
struct ResolvedAddresses {
    Result result;
    std::vector<SocketAddress> addresses;
};
ResolvedAddresses resolveName(const std::string& name, unsigned short port);

// A connect under way on a non-blocking socket of the address's family. On failure (the socket
// cannot be made, or the system refused at once) the socket is already closed and invalid.
struct PendingConnect {
    Result result;
    sf::SocketHandle socket;
};
PendingConnect startConnect(const SocketAddress& address);

// Waits at most waitMs for one of the sockets' connects to end. index is the one that ended and
// result how: success when it is connected, else the system's reason. index -1 with a success:
// none ended within waitMs; with a failure: the wait itself failed. No socket is closed or made
// blocking here.
struct ConnectOutcome {
    int index = -1;
    Result result;
};
ConnectOutcome awaitAnyConnect(const std::vector<sf::SocketHandle>& sockets, int waitMs);

// Closes a socket that no one else owns.
void closeSocket(sf::SocketHandle socket);

}  // namespace platform
