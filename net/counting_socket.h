// SFML's blocking TCP socket with a send of its own that counts what it sends.
#pragma once

#include "platform/result.h"

#include <SFML/Network/TcpSocket.hpp>

#include <atomic>
#include <cstddef>

class CountingSocket : public sf::TcpSocket {
public:
    // Sends all size bytes, as many system sends as it takes. After each one that the system
    // accepts, m_bytesSent grows by its count and "m_bytesSent: %i\n" with the new total goes
    // to standard output. Null data or size 0 writes a line to sf::err() and gives Error; a
    // failed system send ends the operation with its status (a closed peer: Disconnected).
    Status sendCounting(const void* data, std::size_t size);

    // Connects on a fresh socket, giving up after timeout; a refused connection fails at once
    // on every system; a true stop flag (when given) ends the wait early. Leaves the socket blocking.
    platform::Result connectBounded(const sf::IpAddress& address, unsigned short port, sf::Time timeout,
                                    const std::atomic<bool>* stop = nullptr);

    // Takes over a connected socket of either family (this one's own connection ends first)
    // and makes it blocking: a race of connects made it, and this socket sends and receives on it.
    void adopt(sf::SocketHandle connected);

    // Bytes sent through this socket over its whole life; disconnecting does not reset it.
    int getBytesSent() const { return m_bytesSent; }

private:
    int m_bytesSent = 0;
};
