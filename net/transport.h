// Where an HTTP client's connections come from. The client hands a transport each hop's target
// and gets back a channel ready for the request: reached, and speaking the target's scheme.
// The network's transport (NetworkTransport) is the client's own unless it is given another,
// as a test gives a scripted one.
#pragma once

#include "platform/result.h"
#include "net/byte_channel.h"
#include "net/request_target.h"

#include <SFML/System/Time.hpp>

#include <atomic>
#include <memory>
#include <string>

struct ConnectOptions {
    sf::Time bound;                            // the connection is ready by then, or fails
    const std::atomic<bool>* stop = nullptr;   // a true flag ends the wait early
    std::string trustedCertificates;           // PEM, trusted beside the system's roots for TLS
};

// How requests go on a connection that leads to an HTTP proxy forwarding plain http: the
// request line names the absolute URL, and the proxy's credentials go along.
struct ProxyForm {
    bool absolute = false;
    std::string authorization;  // the Proxy-Authorization value; empty for none
};

struct Connection {
    Connection() = default;
    Connection(platform::Result reached, std::unique_ptr<ByteChannel> reachedChannel)
        : result(std::move(reached)), channel(std::move(reachedChannel)) {}

    platform::Result result;
    std::unique_ptr<ByteChannel> channel;  // set exactly when result is a success
    ProxyForm form;
    int proxyStatus = 0;  // a proxy's refusal of a tunnel, by its status (407: credentials wanted)
};

class Transport {
public:
    virtual ~Transport() = default;

    // A connection to the target's host and port in the target's scheme (the path is the
    // request's business). A failure says why in its reason.
    virtual Connection open(const RequestTarget& target, const ConnectOptions& options) = 0;

    // Bytes sent through this transport over its whole life.
    virtual int bytesSent() const = 0;
};
