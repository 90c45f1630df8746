// Through a SOCKS5 proxy (RFC 1928) to the origin, the name resolved by the proxy (curl's
// "socks5h://"): a user name and password (RFC 1929) when the proxy URL has a user. What runs
// in the tunnel (plain HTTP, or TLS verified against the origin's name) is the caller's.
#pragma once

#include "net/proxy_tunnel.h"

// Asks the SOCKS5 proxy on channel for a connection to target's host (by name, or the address
// a literal holds) and port, done by the time the connection (counted by since) has taken
// bound; a true stop flag ends it early. A proxy that speaks no SOCKS5, refuses the
// credentials (status 407, as an HTTP proxy's demand reads), cannot reach the host, closes or
// stalls fails with its reason.
TunnelOutcome socksTunnel(ByteChannel& channel, const RequestTarget& target, const ProxyServer& proxy,
                          const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop);
