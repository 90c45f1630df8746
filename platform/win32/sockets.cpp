// The socket calls on Windows: Winsock's send, and a bounded connect that also watches the
// exception set, where a refused connection lands.
#include "platform/sockets.h"

#include "platform/win32/socket_failure.h"

#include <winsock2.h>

#include <string>

namespace platform {

namespace {

// Sends bytes and makes connects that give up after a set time, turning Winsock error codes into
// socket statuses or failures. connectSocket makes the socket non-blocking, starts the connect
// and, if it is still under way, leaves the waiting to awaitConnect. Blocking mode comes back
// whatever the outcome, and the socket is left open even after a failure.
sf::Socket::Status socketStatusFromError(int error) {
    switch (error) {
    case WSAEWOULDBLOCK:
    case WSAEALREADY:
        return sf::Socket::NotReady;
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAETIMEDOUT:
    case WSAENETRESET:
    case WSAENOTCONN:
        return sf::Socket::Disconnected;
    default:
        return sf::Socket::Error;
    }
}

Result awaitConnect(sf::SocketHandle socket, int timeoutMs, const std::atomic<bool>* stop) {
    fd_set writable;
    fd_set failed;
    int ready = 0;
    // With a stop flag the wait is cut into slices of at most connectStopCheckMs, so a stop is
    // noticed between them; without one, a single select takes the whole time. A timeout of 0 or
    // less skips the loop and counts as no answer.
    for (int left = timeoutMs; ready == 0 && left > 0;) {
        if (stop && stop->load()) return failure("stopped while connecting");
        const int slice = stop && left > connectStopCheckMs ? connectStopCheckMs : left;
        // select overwrites both sets, so they are filled afresh for each slice.
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval wait{slice / 1000, (slice % 1000) * 1000};
        ready = select(0, nullptr, &writable, &failed, &wait);
        left -= slice;
    }
    if (ready == SOCKET_ERROR) return socketFailure(WSAGetLastError());
    if (ready == 0) return failure("no answer within " + std::to_string(timeoutMs) + " ms");
    if (FD_ISSET(socket, &failed) || !FD_ISSET(socket, &writable)) {
        int error = 0;
        int length = sizeof error;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        return socketFailure(error);
    }
    return success();
}

}  // namespace

// One call may take fewer bytes than given, so the caller must go on from the returned count.
SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size) {
    // Windows raises no signal for a closed peer; the count is an int there.
    int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int sent = ::send(socket, data, chunk, 0);
    if (sent == SOCKET_ERROR) return {0, socketStatusFromError(WSAGetLastError())};
    return {static_cast<std::size_t>(sent), sf::Socket::Done};
}

Result connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs,
                     const std::atomic<bool>* stop) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    Result result = success();
    if (connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        int error = WSAGetLastError();
        result = error == WSAEWOULDBLOCK ? awaitConnect(socket, timeoutMs, stop) : socketFailure(error);
    }
    u_long blocking = 0;
    ioctlsocket(socket, FIONBIO, &blocking);
    return result;
}

}  // namespace platform
