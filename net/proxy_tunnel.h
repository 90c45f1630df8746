// Through a proxy to the origin: an HTTP proxy's CONNECT tunnel and the Basic credentials it is
// given, or a SOCKS5 proxy's tunnel. What runs in the tunnel (TLS to the origin, verified against the origin's name) is the
// caller's.
#pragma once

#include "net/byte_channel.h"
#include "net/proxy_choice.h"
#include "net/request_target.h"
#include "platform/result.h"

#include <SFML/System/Clock.hpp>
#include <SFML/System/Time.hpp>

#include <atomic>
#include <cstddef>
#include <string>

// "Basic <base64 of user:password>", the value of Proxy-Authorization; empty without a user.
std::string proxyAuthorization(const ProxyServer& proxy);

struct TunnelOutcome {
    platform::Result result;
    int status = 0;  // the CONNECT answer's status when one came (407: the proxy wants credentials)
};

// Waits for up to size bytes on channel within what is left of bound (counted by since); the
// bytes that came. A stop, the bound's end and the peer's close fail with their reason.
platform::Result receiveWithin(ByteChannel& channel, char* buffer, std::size_t size, std::size_t& received,
                               const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop);

// Asks the proxy on channel for a tunnel to target's host and port (CONNECT, or SOCKS5's own), done by the time the
// connection (counted by since) has taken bound; a true stop flag ends it early. A proxy that
// answers with anything but 2xx, closes, stalls or sends an endless head fails with its reason.
TunnelOutcome openTunnel(ByteChannel& channel, const RequestTarget& target, const ProxyServer& proxy,
                         const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop);
