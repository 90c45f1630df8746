// A scripted HTTP server on loopback, inside the test process. It accepts connections on
// 127.0.0.1, reads each request (head, then as many body bytes as its content-length says),
// records the exact bytes, and answers with the reply scripted for the request's target (the
// path and query of its first line). Every connection is served on its own thread, so a
// stalled or endless reply does not hold up the next connection.
#pragma once

#include "tests/support/os_calls.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the server does after reading a request. The steps run in this order: beforeReply,
// bytes, hold, silence, endless filler, close.
struct ScriptedReply {
    std::string bytes;          // sent first (nothing: the connection closes before a byte)
    std::size_t pieceSize = 0;  // non-zero: bytes go out in pieces of this size,
    int pauseMs = 0;            // with this pause before every piece but the first
    bool held = false;          // then nothing more until the test calls release(),
    std::string afterRelease;   // and then these bytes
    int silenceMs = 0;          // then the connection stays open without a byte this long
    std::string filler;         // non-empty: then this is sent over and over until the peer goes
    // Run on the connection's thread once the request is read and recorded, before any byte is
    // sent: what a test does here happens while the client waits for the answer.
    std::function<void()> beforeReply;
};

// "HTTP/1.0 <status> Scripted\r\nContent-Length: <n>\r\n\r\n" and the body, then close.
ScriptedReply httpReply(int status, const std::string& body);
// Exactly these bytes, then close.
ScriptedReply rawReply(const std::string& bytes);
// The bytes in pieces of pieceSize with pauseMs before each later piece.
ScriptedReply piecesReply(const std::string& bytes, std::size_t pieceSize, int pauseMs);
// Close without sending a byte.
ScriptedReply closeReply();
// The bytes, then silence for silenceMs, then close.
ScriptedReply stallReply(const std::string& bytes, int silenceMs);
// The bytes, then the filler without end until the client goes away or the server stops.
ScriptedReply endlessReply(const std::string& bytes, const std::string& filler);
// The bytes, then the connection stays open without a byte until the test calls release() on
// the server, then afterRelease and close: the test waits on what it wants to see, not a clock.
ScriptedReply heldReply(const std::string& bytes, const std::string& afterRelease);

class ScriptServer {
public:
    // Listens on 127.0.0.1 (or ::1) at port, or at a free port the system picks when port is 0.
    explicit ScriptServer(unsigned short port = 0, os::Loopback family = os::Loopback::Ipv4);
    ~ScriptServer() { stop(); }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // Stops listening, cuts every connection short and waits for their threads. Idempotent.
    void stop();

    bool isListening() const { return m_listener != os::invalidSocket; }
    unsigned short port() const { return m_port; }

    // The reply for requests whose target is exactly target ("/a/b?c=d").
    void route(const std::string& target, const ScriptedReply& reply);
    // Replies in turn for that target: the n-th request gets replies[n], the last one repeats.
    void route(const std::string& target, const std::vector<ScriptedReply>& replies);
    // The reply for every other target; at first a 404 with an empty body.
    void setFallback(const ScriptedReply& reply);
    // Lets every held reply go on, and ends the pauses and silences of the others, those under
    // way and those to come: the test has seen what it waited for.
    void release();

    // The exact bytes of each request so far, in the order they were read.
    std::vector<std::string> requests() const;
    std::size_t requestCount() const;
    // How many requests so far had this target.
    std::size_t requestCount(const std::string& target) const;
    // Waits until at least count requests have been read; false when timeoutMs passed first.
    bool waitForRequests(std::size_t count, int timeoutMs) const;

private:
    void acceptLoop();
    void serve(os::Socket connection);
    ScriptedReply replyFor(const std::string& request);
    void play(os::Socket connection, const ScriptedReply& reply);
    bool sendAll(os::Socket connection, const char* data, std::size_t size);
    bool pause(int ms);  // false when the server is stopping; ends early once released
    bool waitForRelease();  // false when the server is stopping

    os::Socket m_listener = os::invalidSocket;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    std::map<std::string, std::vector<ScriptedReply>> m_routes;
    std::map<std::string, std::size_t> m_served;
    ScriptedReply m_fallback;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// A loopback port whose listen queue is full and never accepted from: a connect to it is
// never answered, which is how a server behind a dead link looks to a client.
class UnansweredPort {
public:
    // At port on 127.0.0.1 (or ::1), or at a free port the system picks when port is 0.
    explicit UnansweredPort(unsigned short port = 0, os::Loopback family = os::Loopback::Ipv4);
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    // False when the queue could not be filled (then the test cannot show the bound).
    bool isFull() const { return m_full; }
    unsigned short port() const { return m_port; }

private:
    os::Socket m_listener = os::invalidSocket;
    unsigned short m_port = 0;
    bool m_full = false;
    std::vector<os::Socket> m_fillers;
};

// Target of the first line of a request ("GET /x?y HTTP/1.0" gives "/x?y"); empty if none.
std::string requestTarget(const std::string& request);

}  // namespace testsupport
