// The transport over the network: the host read by readHost (an address literal of either
// family is connected to as read, a name goes to the system's resolver for both families,
// anything else is refused), a TCP connection raced over the addresses (connect_race.h) and
// logged as "Connected to <address> (<family>)", through the client's counting socket, and TLS
// stacked on it for an https target.
// The one place that turns a scheme into a stack of channels.
#pragma once

#include "net/counting_socket.h"
#include "net/proxy_choice.h"
#include "net/transport.h"

#include <SFML/System/Clock.hpp>

// Through a proxy (chooseProxy, from the sources the transport was given): plain http goes to
// the proxy, in absolute form; https goes through a CONNECT tunnel, and TLS in it verifies the
// origin's certificate and name, never the proxy's. "Using the proxy <host:port> for
// <scheme>://<host>" is logged once per proxy and host in the process.
class NetworkTransport : public Transport {
public:
    NetworkTransport() : m_proxies(defaultProxySources()) {}
    explicit NetworkTransport(ProxySources proxies) : m_proxies(std::move(proxies)) {}

    // The connect and the handshake together keep to options.bound. Failures: a host that is
    // neither a name nor an address, a name without an address, the system's reason for a
    // connection that fails, or the handshake's.
    Connection open(const RequestTarget& target, const ConnectOptions& options) override;
    int bytesSent() const override { return m_socket.getBytesSent(); }

private:
    Connection reach(const RequestTarget& target, const ConnectOptions& options, sf::Clock& clock);
    Connection throughProxy(const RequestTarget& target, const ProxyServer& proxy, const ConnectOptions& options);

    ProxySources m_proxies;
    // One socket for the transport's life: its counter is the client's lifetime total.
    CountingSocket m_socket;
};
