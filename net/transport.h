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

struct Connection {
    platform::Result result;
    std::unique_ptr<ByteChannel> channel;  // set exactly when result is a success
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
