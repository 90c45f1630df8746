#include "net/network_transport.h"

#include "net/host_address.h"
#include "net/socket_channel.h"
#include "net/tls_channel.h"

#include <SFML/Network/IpAddress.hpp>
#include <SFML/System/Clock.hpp>

namespace {

Connection failed(platform::Result reason) {
    return {std::move(reason), nullptr};
}

}  // namespace

Connection NetworkTransport::open(const RequestTarget& target, const ConnectOptions& options) {
    const HostAddress host = readHost(target.host);
    if (host.kind == HostAddress::Kind::Refused) {
        return failed(platform::failure("the host \"" + target.host + "\" is neither a name nor an IPv4 address"));
    }
    // A name goes to the resolver only once readHost found it no address literal, so the
    // resolver never reads a number by rules of its own.
    const sf::IpAddress address =
        host.kind == HostAddress::Kind::Address ? sf::IpAddress(host.address) : sf::IpAddress(target.host);
    // An unresolved name's placeholder (0.0.0.0) would reach this machine instead of failing.
    if (address == sf::IpAddress::None) {
        return failed(platform::failure("no address for the host name \"" + target.host + "\""));
    }
    sf::Clock clock;
    platform::Result connected = m_socket.connectBounded(address, target.port, options.bound, options.stop);
    if (!connected) {
        m_socket.disconnect();
        return failed(connected);
    }
    std::unique_ptr<ByteChannel> channel = std::make_unique<SocketChannel>(m_socket);
    if (!target.tls) return {platform::success(), std::move(channel)};
    auto tls = std::make_unique<TlsChannel>(std::move(channel));
    platform::Result shaken = tls->handshake(target.host, options.trustedCertificates, clock, options.bound, options.stop);
    if (!shaken) return failed(shaken);
    return {platform::success(), std::move(tls)};
}
