// Addresses and racing connects on POSIX: getaddrinfo, non-blocking connect, poll.
#include "platform/socket_addresses.h"

#include "platform/socket_address_forms.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::string addressText(const SocketAddress& address) {
    // The "?" stays in the text when getnameinfo cannot format the address.
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(address.storage.data()), static_cast<socklen_t>(address.length), host,
                sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.family == AddressFamily::Ipv6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

ResolvedAddresses resolveName(const std::string& name, unsigned short port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        return {failure("no address for the host name \"" + name + "\""), {}};
    }
    ResolvedAddresses resolved;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // Entries of other families, or too short for their structure, are left out; the
        // resolver's order is kept.
        if (auto address = addressFromSystem(entry->ai_family, entry->ai_addr, entry->ai_addrlen)) {
            resolved.addresses.push_back(*address);
        }
    }
    freeaddrinfo(found);
    // An answer with no usable entry becomes a failure, so success implies at least one address.
    if (resolved.addresses.empty()) resolved.result = failure("no address for the host name \"" + name + "\"");
    return resolved;
}

PendingConnect startConnect(const SocketAddress& address) {
    const int socket = ::socket(address.family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return {lastSystemError(), -1};
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    // Set before connect, which would otherwise block until the peer answers or the system gives
    // up.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    // EINPROGRESS is the usual outcome here; awaitAnyConnect later tells how the attempt ended. A
    // connect that completes at once is handed back the same way.
    if (connect(socket, reinterpret_cast<const sockaddr*>(address.storage.data()),
                static_cast<socklen_t>(address.length)) == 0 ||
        errno == EINPROGRESS) {
        return {success(), socket};
    }
    // Taken before the close, which may overwrite errno.
    Result refused = lastSystemError();
    ::close(socket);
    return {refused, -1};
}

ConnectOutcome awaitAnyConnect(const std::vector<sf::SocketHandle>& sockets, int waitMs) {
    std::vector<pollfd> waiting;
    // Same order as sockets, so a position in waiting is also the index reported to the caller.
    for (sf::SocketHandle socket : sockets) waiting.push_back({socket, POLLOUT, 0});
    const int ready = poll(waiting.data(), waiting.size(), waitMs);
    // A signal counts as nothing ended, so the caller may get index -1 before waitMs has passed.
    if (ready < 0) return {-1, errno == EINTR ? success() : lastSystemError()};
    for (std::size_t i = 0; ready > 0 && i < waiting.size(); ++i) {
        // Any event counts, not just POLLOUT, since a failed connect can show as POLLERR or
        // POLLHUP. If several sockets are ready, the lowest index is reported and the others are
        // left for a later call.
        if (waiting[i].revents == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        // Writable alone does not mean connected: SO_ERROR is 0 on success, else the connect's
        // error. Reading it clears it, so this result is the one to keep.
        if (getsockopt(waiting[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        return {static_cast<int>(i), error == 0 ? success() : failure(std::strerror(error))};
    }
    return {-1, success()};
}

void closeSocket(sf::SocketHandle socket) {
    ::close(socket);
}

}  // namespace platform
