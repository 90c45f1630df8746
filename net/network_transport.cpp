#include "net/network_transport.h"

#include "net/connect_race.h"
#include "net/host_address.h"
#include "net/proxy_tunnel.h"
#include "net/socket_channel.h"
#include "net/tls_channel.h"

#include <SFML/System/Clock.hpp>

#include <cstdio>
#include <mutex>
#include <set>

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

// Once per proxy and host in the process: the workers' clients share the log.
void logProxyOnce(const ProxyServer& proxy, const RequestTarget& target) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    const std::string line =
        "Using the proxy " + proxy.address() + " for " + (target.tls ? "https://" : "http://") + target.host;
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.insert(line).second) std::printf("%s\n", line.c_str());
}

}  // namespace

// The TCP connection to target's host and port.
Connection NetworkTransport::reach(const RequestTarget& target, const ConnectOptions& options, sf::Clock& clock) {
    const platform::ResolvedAddresses addresses = addressesOf(target);
    if (!addresses.result) return failed(addresses.result);
    clock.restart();
    RaceOutcome race = raceConnects(attemptOrder(addresses.addresses), options.bound, options.stop);
    if (!race.result) return failed(race.result);
    m_socket.adopt(race.socket);
    logConnected(race);
    return {platform::success(), std::make_unique<SocketChannel>(m_socket)};
}

Connection NetworkTransport::open(const RequestTarget& target, const ConnectOptions& options) {
    const ProxyServer proxy = chooseProxy(target, m_proxies);
    if (proxy.kind != ProxyServer::Kind::Direct) return throughProxy(target, proxy, options);
    sf::Clock clock;
    Connection connection = reach(target, options, clock);
    if (!connection.result || !target.tls) return connection;
    auto tls = std::make_unique<TlsChannel>(std::move(connection.channel));
    platform::Result shaken = tls->handshake(target.host, options.trustedCertificates, clock, options.bound, options.stop);
    if (!shaken) return failed(shaken);
    return {platform::success(), std::move(tls)};
}

Connection NetworkTransport::throughProxy(const RequestTarget& target, const ProxyServer& proxy,
                                          const ConnectOptions& options) {
    logProxyOnce(proxy, target);
    const RequestTarget proxyTarget{false, proxy.host, proxy.port, "/"};
    sf::Clock clock;
    Connection connection = reach(proxyTarget, options, clock);
    if (!connection.result) return connection;
    // An HTTP proxy forwards plain http itself; https, and everything through SOCKS, goes through
    // a tunnel.
    if (!target.tls && proxy.kind == ProxyServer::Kind::Http) {
        connection.form = {true, proxyAuthorization(proxy)};
        return connection;
    }
    const TunnelOutcome tunnel = openTunnel(*connection.channel, target, proxy, clock, options.bound, options.stop);
    if (!tunnel.result) {
        Connection refused = failed(tunnel.result);
        refused.proxyStatus = tunnel.status;
        return refused;
    }
    if (!target.tls) return connection;
    auto tls = std::make_unique<TlsChannel>(std::move(connection.channel));
    platform::Result shaken = tls->handshake(target.host, options.trustedCertificates, clock, options.bound, options.stop);
    if (!shaken) return failed(shaken);
    return {platform::success(), std::move(tls)};
}
