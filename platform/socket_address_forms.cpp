// The socket address structures, shared by the POSIX and Windows sources.
#include "platform/socket_address_forms.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace platform {

namespace {

// sockaddr_in is the smaller of the two structures, so this one check covers both.
static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddress::storage), "room for an IPv6 address");

// Copies the structure's bytes, so the result does not depend on the source's lifetime. length is
// the structure's own size, not the 32 bytes of storage, because connect and getnameinfo are given
// it.
template <typename Address>
SocketAddress holding(AddressFamily family, const Address& address) {
    SocketAddress held;
    held.family = family;
    std::memcpy(held.storage.data(), &address, sizeof address);
    held.length = sizeof address;
    return held;
}

}  // namespace

SocketAddress ipv4Address(std::uint32_t address, unsigned short port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    return holding(AddressFamily::Ipv4, target);
}

SocketAddress ipv6Address(const std::array<unsigned char, 16>& address, unsigned short port) {
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(port);
    // These bytes are already in network order, so only the port is converted.
    std::memcpy(&target.sin6_addr, address.data(), address.size());
    return holding(AddressFamily::Ipv6, target);
}

const char* familyName(AddressFamily family) {
    return family == AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

std::optional<SocketAddress> addressFromSystem(int family, const void* address, std::size_t length) {
    // The length is checked before the cast, so holding never copies past the end of a short
    // entry.
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        return holding(AddressFamily::Ipv4, *static_cast<const sockaddr_in*>(address));
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        return holding(AddressFamily::Ipv6, *static_cast<const sockaddr_in6*>(address));
    }
    return std::nullopt;
}

}  // namespace platform
