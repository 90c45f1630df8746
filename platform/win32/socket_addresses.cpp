// Addresses and racing connects on Windows: GetAddrInfoW, non-blocking connect, select (which
// reports a refused connect in the exception set, not the write set).
#include "platform/socket_addresses.h"

#include "platform/win32/wide_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace platform {

namespace {

static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddress::storage), "room for an IPv6 address");

template <typename Address>
SocketAddress holding(AddressFamily family, const Address& address) {
    SocketAddress held;
    held.family = family;
    std::memcpy(held.storage.data(), &address, sizeof address);
    held.length = sizeof address;
    return held;
}

Result socketFailure(int error) {
    return failure("Windows error " + std::to_string(error));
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
    std::memcpy(&target.sin6_addr, address.data(), address.size());
    return holding(AddressFamily::Ipv6, target);
}

std::string addressText(const SocketAddress& address) {
    wchar_t host[NI_MAXHOST] = L"?";
    wchar_t port[NI_MAXSERV] = L"?";
    GetNameInfoW(reinterpret_cast<const sockaddr*>(address.storage.data()), static_cast<socklen_t>(address.length), host,
                 NI_MAXHOST, port, NI_MAXSERV, NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.family == AddressFamily::Ipv6) return "[" + narrowed(host) + "]:" + narrowed(port);
    return narrowed(host) + ":" + narrowed(port);
}

const char* familyName(AddressFamily family) {
    return family == AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

ResolvedAddresses resolveName(const std::string& name, unsigned short port) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int error = GetAddrInfoW(widened(name).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    if (error != 0) {
        return {failure("no address for the host name \"" + name + "\""), {}};
    }
    ResolvedAddresses resolved;
    for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            resolved.addresses.push_back(holding(AddressFamily::Ipv4, *reinterpret_cast<sockaddr_in*>(entry->ai_addr)));
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            resolved.addresses.push_back(holding(AddressFamily::Ipv6, *reinterpret_cast<sockaddr_in6*>(entry->ai_addr)));
        }
    }
    FreeAddrInfoW(found);
    if (resolved.addresses.empty()) resolved.result = failure("no address for the host name \"" + name + "\"");
    return resolved;
}

PendingConnect startConnect(const SocketAddress& address) {
    const SOCKET socket = ::socket(address.family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) return {socketFailure(WSAGetLastError()), INVALID_SOCKET};
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (connect(socket, reinterpret_cast<const sockaddr*>(address.storage.data()), static_cast<int>(address.length)) == 0) {
        return {success(), socket};
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return {success(), socket};
    closesocket(socket);
    return {socketFailure(error), INVALID_SOCKET};
}

ConnectOutcome awaitAnyConnect(const std::vector<sf::SocketHandle>& sockets, int waitMs) {
    // An fd_set holds FD_SETSIZE sockets (64): a race never has that many under way.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (sf::SocketHandle socket : sockets) {
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
    }
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return {-1, socketFailure(WSAGetLastError())};
    for (std::size_t i = 0; ready > 0 && i < sockets.size(); ++i) {
        if (FD_ISSET(sockets[i], &failed)) {
            int error = 0;
            int length = sizeof error;
            getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            return {static_cast<int>(i), socketFailure(error)};
        }
        if (FD_ISSET(sockets[i], &writable)) return {static_cast<int>(i), success()};
    }
    return {-1, success()};
}

void closeSocket(sf::SocketHandle socket) {
    closesocket(socket);
}

}  // namespace platform
