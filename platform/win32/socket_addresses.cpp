// Addresses and racing connects on Windows: GetAddrInfoW, non-blocking connect, select (which
// reports a refused connect in the exception set, not the write set).
#include "platform/socket_addresses.h"

#include "platform/socket_address_forms.h"
#include "platform/win32/socket_failure.h"
#include "platform/win32/wide_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

// Turns host names into addresses and lets several connects run side by side. resolveName gives
// the candidates in the system's order, startConnect sets one connect going without waiting, and
// awaitAnyConnect tells which of the started sockets settled first in list order. A socket from a
// successful startConnect may still be connecting, and it stays open until closeSocket is called
// on it. addressText writes an address in numbers, such as [::1]:443, and shows "?" where the
// system gives no text.
std::string addressText(const SocketAddress& address) {
    wchar_t host[NI_MAXHOST] = L"?";
    wchar_t port[NI_MAXSERV] = L"?";
    GetNameInfoW(reinterpret_cast<const sockaddr*>(address.storage.data()), static_cast<socklen_t>(address.length), host,
                 NI_MAXHOST, port, NI_MAXSERV, NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.family == AddressFamily::Ipv6) return "[" + narrowed(host) + "]:" + narrowed(port);
    return narrowed(host) + ":" + narrowed(port);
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
        if (auto address = addressFromSystem(entry->ai_family, entry->ai_addr, entry->ai_addrlen)) {
            resolved.addresses.push_back(*address);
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
    // Read before closesocket, which may set an error code of its own. WSAEWOULDBLOCK only means
    // the connect is under way.
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return {success(), socket};
    closesocket(socket);
    return {socketFailure(error), INVALID_SOCKET};
}

// An index with a failure means that socket's connect failed; -1 with success means the time ran
// out, and -1 with a failure means select itself failed, as it does for an empty list.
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
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return {-1, socketFailure(WSAGetLastError())};
    // One socket is reported per call; others that are ready too show up again when the next call
    // asks about them.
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
