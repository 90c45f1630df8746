// A stand-in for the network that an HttpClient can be given in place of its sockets, so a
// flow's logic (the hops of a redirect, a transfer that stalls, an answer cut short) can be
// tested without a server. Every connection the client opens to a URL plays the answer
// scripted for that URL (scheme, host, port and path, as urlOf writes them) from its start,
// and the stand-in keeps what was asked of it: where each connection went and the bytes the
// client sent on it. A stall waits out the client's wait, as a silent socket would.
#pragma once

#include "net/transport.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct ScriptedAnswer {
    std::string refusal;              // not empty: the connection cannot be opened, for this reason
    std::vector<std::string> pieces;  // handed to the client in turn, one piece (or what fits) per receive
    bool stallAtEnd = false;          // after the last piece: stays open and silent instead of closing
};

// The bytes in one piece, then the connection closes.
ScriptedAnswer scriptedBytes(const std::string& bytes);
// "HTTP/1.0 <status> Scripted", a Location when given, the Content-Length, the body; then close.
ScriptedAnswer scriptedReply(int status, const std::string& body, const std::string& location = "");
// The bytes in one piece, then silence without end.
ScriptedAnswer scriptedStall(const std::string& bytes);

// One connection the client opened: where to, and what it sent on it.
struct ScriptedConnection {
    RequestTarget target;
    std::string sent;
};

class ScriptedTransport : public Transport {
public:
    // The answer for connections to url (as urlOf writes the target).
    void answer(const std::string& url, const ScriptedAnswer& answer);

    // Connections to a URL without an answer are refused ("nothing answers at <url>").
    Connection open(const RequestTarget& target, const ConnectOptions& options) override;
    int bytesSent() const override;

    // Every connection opened so far, in order.
    std::vector<ScriptedConnection> connections() const;
    // Where each connection went, as URLs.
    std::vector<std::string> urls() const;

private:
    friend class ScriptedChannel;
    void record(std::size_t connection, const char* data, std::size_t size);

    mutable std::mutex m_mutex;
    std::map<std::string, ScriptedAnswer> m_answers;
    std::vector<ScriptedConnection> m_connections;
    int m_bytesSent = 0;
};

}  // namespace testsupport
