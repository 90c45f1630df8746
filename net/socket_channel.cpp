/*
 * Moves bytes through a CountingSocket, with a selector bounding how long a receive may block.
 */
#include "net/socket_channel.h"

#include <SFML/Network/SocketSelector.hpp>

sf::Socket::Status SocketChannel::send(const char* data, std::size_t size) {
    return m_socket.sendCounting(data, size);
}

bool SocketChannel::receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) {
    received = 0;
    sf::SocketSelector selector;
    selector.add(m_socket);
    // A wait that runs out is not a close: false with received at 0 tells the caller to try again.
    if (!selector.wait(wait)) return false;
    if (m_socket.receive(buffer, size, received) == sf::Socket::Done) return false;
    received = 0;
    return true;
}
