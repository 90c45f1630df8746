/*
 * Works on the raw handle of SFML's TCP socket, so that bytes can be counted as the system takes
 * them and a connect can be bounded or made elsewhere. The count belongs to the object, not to a
 * connection.
 */
#include "net/counting_socket.h"

#include "platform/sockets.h"

#include <SFML/Network/IpAddress.hpp>

#include <SFML/System/Err.hpp>

#include <cstdio>
#include <ostream>

sf::Socket::Status CountingSocket::sendCounting(const void* data, std::size_t size) {
    if (!data || size == 0) {
        sf::err() << "Cannot send data over the network (no data to send)" << std::endl;
        return Error;
    }
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t offset = 0; offset < size;) {
        platform::SocketSendResult result = platform::sendOnSocket(getHandle(), bytes + offset, size - offset);
        // Bytes taken by earlier rounds stay counted when a later one fails.
        if (result.status != Done) return result.status;
        m_bytesSent += static_cast<int>(result.sent);
        std::printf("m_bytesSent: %i\n", m_bytesSent);
        offset += result.sent;
    }
    return Done;
}

platform::Result CountingSocket::connectBounded(const sf::IpAddress& address, unsigned short port, sf::Time timeout,
                                                const std::atomic<bool>* stop) {
    // SFML's create makes a handle only when the socket has none, so the old one must go first.
    disconnect();
    create();
    return platform::connectSocket(getHandle(), address.toInteger(), port, timeout.asMilliseconds(), stop);
}

void CountingSocket::adopt(sf::SocketHandle connected) {
    disconnect();
    // SFML's create takes the handle as it is and applies the socket's blocking mode to it.
    setBlocking(true);
    create(connected);
}
