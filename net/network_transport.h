// The transport over the network: the host read by readHost (an address literal is connected
// to as read, a name goes to the system's resolver, anything else is refused), a TCP
// connection through the client's counting socket, and TLS stacked on it for an https target.
// The one place that turns a scheme into a stack of channels.
#pragma once

#include "net/counting_socket.h"
#include "net/transport.h"

class NetworkTransport : public Transport {
public:
    // The connect and the handshake together keep to options.bound. Failures: a host that is
    // neither a name nor an address, a name without an address, the system's reason for a
    // connection that fails, or the handshake's.
    Connection open(const RequestTarget& target, const ConnectOptions& options) override;
    int bytesSent() const override { return m_socket.getBytesSent(); }

private:
    // One socket for the transport's life: its counter is the client's lifetime total.
    CountingSocket m_socket;
};
