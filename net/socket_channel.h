// The bottom of a connection's stack: the bytes of a connected CountingSocket, sent with its
// counting send. The socket stays the transport's (its counter outlives every connection);
// the channel disconnects it when it goes.
#pragma once

#include "net/byte_channel.h"
#include "net/counting_socket.h"

class SocketChannel : public ByteChannel {
public:
    explicit SocketChannel(CountingSocket& socket) : m_socket(socket) {}
    ~SocketChannel() override { m_socket.disconnect(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    sf::Socket::Status send(const char* data, std::size_t size) override;
    bool receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) override;

private:
    CountingSocket& m_socket;
};
