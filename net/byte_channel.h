// One open connection as an HTTP exchange sees it: bytes out, bytes in. Channels stack, as
// curl stacks its connection filters: TLS is a channel over the TCP one, and the exchange
// reads and writes the top of the stack without knowing what lies under it. Closing is
// destroying: the destructor ends the connection of the whole stack below.
#pragma once

#include <SFML/Network/Socket.hpp>
#include <SFML/System/Time.hpp>

#include <cstddef>

class ByteChannel {
public:
    virtual ~ByteChannel() = default;

    // Sends all size bytes: Done, or the failure that ended the sending (a closed peer:
    // Disconnected).
    virtual sf::Socket::Status send(const char* data, std::size_t size) = 0;

    // Waits at most wait for bytes and hands over what arrived, up to size (received is 0 when
    // nothing did). Returns whether the connection has ended: closed by the peer, or broken.
    virtual bool receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) = 0;
};
