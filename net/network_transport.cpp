#include "net/network_transport.h"

#include "net/connect_race.h"
#include "net/host_address.h"
#include "net/socket_channel.h"
#include "net/tls_channel.h"

#include <SFML/System/Clock.hpp>

#include <cstdio>

namespace {

Connection failed(platform::Result reason) {
    return {std::move(reason), nullptr};
}

// The addresses of a target's host: an address literal as read, a name from the system's
// resolver (both families). A name goes to the resolver only once readHost found it no address
// literal, so the resolver never reads a number by rules of its own.
platform::ResolvedAddresses addressesOf(const RequestTarget& target) {
    const HostAddress host = readHost(target.host);
    switch (host.kind) {
    case HostAddress::Kind::Address:
        return {platform::success(), {platform::ipv4Address(host.address, target.port)}};
    case HostAddress::Kind::Ipv6Address:
        return {platform::success(), {platform::ipv6Address(host.ipv6, target.port)}};
    case HostAddress::Kind::Name:
        return platform::resolveName(target.host, target.port);
    default:
        return {platform::failure("the host \"" + target.host + "\" is neither a name nor an IPv4 address"), {}};
    }
}

// "Connected to <address> (<family>)", and when earlier attempts lost the race, which and how
// they stood: the one sign in the log of a family that does not work on this network.
void logConnected(const RaceOutcome& race) {
    std::printf("Connected to %s (%s)\n", platform::addressText(race.winner).c_str(),
                platform::familyName(race.winner.family));
    if (race.lost.empty()) return;
    std::string before;
    for (const std::string& attempt : race.lost) before += (before.empty() ? "" : "; ") + attempt;
    std::printf("\treason: connected after %d ms, tried first: %s\n", race.connectedAfterMs, before.c_str());
}

}  // namespace

Connection NetworkTransport::open(const RequestTarget& target, const ConnectOptions& options) {
    const platform::ResolvedAddresses addresses = addressesOf(target);
    if (!addresses.result) return failed(addresses.result);
    sf::Clock clock;
    RaceOutcome race = raceConnects(attemptOrder(addresses.addresses), options.bound, options.stop);
    if (!race.result) return failed(race.result);
    m_socket.adopt(race.socket);
    logConnected(race);
    std::unique_ptr<ByteChannel> channel = std::make_unique<SocketChannel>(m_socket);
    if (!target.tls) return {platform::success(), std::move(channel)};
    auto tls = std::make_unique<TlsChannel>(std::move(channel));
    platform::Result shaken = tls->handshake(target.host, options.trustedCertificates, clock, options.bound, options.stop);
    if (!shaken) return failed(shaken);
    return {platform::success(), std::move(tls)};
}
