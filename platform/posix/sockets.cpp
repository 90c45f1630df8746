// The socket calls on POSIX: a send that raises no SIGPIPE, a bounded connect.
#include "platform/sockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace platform {

namespace {

sf::Socket::Status socketStatusFromErrno(int error) {
    switch (error) {
    case EAGAIN:
    case EINPROGRESS:
        return sf::Socket::NotReady;
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ENETRESET:
    case ENOTCONN:
    case EPIPE:
        return sf::Socket::Disconnected;
    default:
        return sf::Socket::Error;
    }
}

// Waits for a connect in progress; the socket's own error tells how it ended.
Result awaitConnect(sf::SocketHandle socket, int timeoutMs, const std::atomic<bool>* stop) {
    pollfd waiting{socket, POLLOUT, 0};
    int ready = 0;
    for (int left = timeoutMs; ready == 0 && left > 0;) {
        if (stop && stop->load()) return failure("stopped while connecting");
        const int slice = stop && left > connectStopCheckMs ? connectStopCheckMs : left;
        ready = poll(&waiting, 1, slice);
        left -= slice;
    }
    if (ready < 0) return lastSystemError();
    if (ready == 0) return failure("no answer within " + std::to_string(timeoutMs) + " ms");
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return lastSystemError();
    return error == 0 ? success() : failure(std::strerror(error));
}

}  // namespace

SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL: a peer that closed early must end the send with EPIPE, not kill the process.
    ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) return {0, socketStatusFromErrno(errno)};
    return {static_cast<std::size_t>(sent), sf::Socket::Done};
}

Result connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs,
                     const std::atomic<bool>* stop) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    Result result = success();
    if (connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        result = errno == EINPROGRESS ? awaitConnect(socket, timeoutMs, stop) : lastSystemError();
    }
    fcntl(socket, F_SETFL, flags);
    return result;
}

}  // namespace platform
