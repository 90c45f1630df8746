/*
 * Plays scripted replies to real sockets. The acceptor thread starts one thread per connection,
 * and that thread reads the request, picks its reply, records the request and then plays the reply
 * step by step. The routes, the records and the two flags m_stopping and m_released are shared
 * with the test's thread under m_mutex, and m_changed wakes whoever waits for a new request, a
 * release or the stop. UnansweredPort works apart from this: it fills a listen queue and leaves it
 * full.
 */
#include "tests/support/script_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace testsupport {

namespace {

// How long a request may take to arrive before the server gives up on it.
const int requestWaitMs = 20000;

// The name is matched in lower case and right after a line feed, so "X-Content-Length:" does not
// count. The search text is 16 characters long, which puts strtoul just past the colon, and
// strtoul skips the blank before the number. Without the header the body counts as empty.
std::size_t contentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 16, nullptr, 10));
}

// Reads one request: its head through the empty line, then its body. Stops early when the
// client closes or stays silent for too long.
std::string readRequest(os::Socket connection) {
    std::string request;
    // npos stands for "head not complete yet" and keeps the loop reading, since no request reaches
    // that size.
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    // The limit applies to each wait, so a client that keeps sending slowly is not cut off.
    while (request.size() < wanted && os::waitReadable(connection, requestWaitMs)) {
        long count = os::receiveSome(connection, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
        // Searches everything read so far, because the empty line may be split between two
        // receives.
        std::size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            // With the empty line at offset 40 and a content length of 5, wanted is 40 + 4 + 5 =
            // 49. The head is passed with its last line end.
            wanted = headEnd + 4 + contentLength(request.substr(0, headEnd + 2));
        }
    }
    return request;
}

}  // namespace

ScriptedReply httpReply(int status, const std::string& body) {
    return rawReply("HTTP/1.0 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
}

ScriptedReply rawReply(const std::string& bytes) {
    ScriptedReply reply;
    reply.bytes = bytes;
    return reply;
}

ScriptedReply piecesReply(const std::string& bytes, std::size_t pieceSize, int pauseMs) {
    ScriptedReply reply = rawReply(bytes);
    reply.pieceSize = pieceSize;
    reply.pauseMs = pauseMs;
    return reply;
}

// With no bytes, no filler and no waits set, play has nothing to do and serve closes the
// connection at once.
ScriptedReply closeReply() {
    return ScriptedReply();
}

ScriptedReply stallReply(const std::string& bytes, int silenceMs) {
    ScriptedReply reply = rawReply(bytes);
    reply.silenceMs = silenceMs;
    return reply;
}

ScriptedReply endlessReply(const std::string& bytes, const std::string& filler) {
    ScriptedReply reply = rawReply(bytes);
    reply.filler = filler;
    return reply;
}

ScriptedReply heldReply(const std::string& bytes, const std::string& afterRelease) {
    ScriptedReply reply = rawReply(bytes);
    reply.held = true;
    reply.afterRelease = afterRelease;
    return reply;
}

// In "GET /x?y HTTP/1.0" the spaces are at 3 and 8, so four characters from 4 on are the target. A
// second space found only after the first line end belongs to a header, and the result is then
// empty.
std::string requestTarget(const std::string& request) {
    std::size_t begin = request.find(' ');
    if (begin == std::string::npos) return std::string();
    std::size_t end = request.find(' ', begin + 1);
    std::size_t lineEnd = request.find("\r\n");
    if (end == std::string::npos || end > lineEnd) return std::string();
    return request.substr(begin + 1, end - begin - 1);
}

// If the port cannot be opened, no acceptor starts and isListening() stays false, so a test should
// check that first.
ScriptServer::ScriptServer(unsigned short port, os::Loopback family) : m_fallback(httpReply(404, "")) {
    m_port = port;
    // A queue longer than any test keeps waiting at once.
    m_listener = os::listenOnLoopback(m_port, 128, family);
    if (isListening()) m_acceptor = std::thread(&ScriptServer::acceptLoop, this);
}

// Must not run on a connection's thread, for example from beforeReply, since that thread would
// then join itself. A second call finds no thread joinable and no listener open, so it does
// nothing.
void ScriptServer::stop() {
    {
        // Setting the flag under the lock keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_acceptor.joinable()) m_acceptor.join();
    // The acceptor has ended, so the list of connection threads no longer grows.
    for (std::thread& connection : m_connections) {
        if (connection.joinable()) connection.join();
    }
    // The acceptor polls this socket, so it is closed only after that thread has ended.
    if (isListening()) os::closeSocket(m_listener);
    m_listener = os::invalidSocket;
}

void ScriptServer::route(const std::string& target, const ScriptedReply& reply) {
    route(target, std::vector<ScriptedReply>{reply});
}

void ScriptServer::route(const std::string& target, const std::vector<ScriptedReply>& replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[target] = replies;
    // Scripting a target again starts its replies from the first one.
    m_served[target] = 0;
}

void ScriptServer::setFallback(const ScriptedReply& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fallback = reply;
}

// The flag is not reset, so held replies that start later go straight through.
void ScriptServer::release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t ScriptServer::requestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

std::size_t ScriptServer::requestCount(const std::string& target) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const std::string& request : m_requests) count += requestTarget(request) == target ? 1 : 0;
    return count;
}

// A request counts as soon as it is recorded, which is before its reply starts, so a test can wait
// here for a request whose reply is held.
bool ScriptServer::waitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

void ScriptServer::acceptLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
        }
        // The short wait brings the loop back to the m_stopping check about every 20 ms when
        // nobody connects.
        if (!os::waitReadable(m_listener, 20)) continue;
        os::Socket connection = os::acceptConnection(m_listener);
        if (connection == os::invalidSocket) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back(&ScriptServer::serve, this, connection);
    }
}

// The reply is copied before beforeReply runs, so a route changed there affects later requests
// only. A connection that closes without sending is recorded too, as an empty request.
void ScriptServer::serve(os::Socket connection) {
    std::string request = readRequest(connection);
    ScriptedReply reply = replyFor(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    // Called without the lock, so it may use route(), release() and the other locking methods.
    if (reply.beforeReply) reply.beforeReply();
    play(connection, reply);
    os::closeSocket(connection);
}

ScriptedReply ScriptServer::replyFor(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_routes.find(requestTarget(request));
    if (found == m_routes.end() || found->second.empty()) return m_fallback;
    // With two replies the turns are 0, 1, 1 and so on: the counter keeps growing while the index
    // stays at the last reply.
    std::size_t turn = std::min(m_served[found->first]++, found->second.size() - 1);
    return found->second[turn];
}

// Each step returns early once the server stops or the peer is gone; serve closes the connection
// either way.
void ScriptServer::play(os::Socket connection, const ScriptedReply& reply) {
    std::size_t piece = reply.pieceSize ? reply.pieceSize : reply.bytes.size();
    // Ten bytes with a piece size of 4 go out as 4, 4 and 2. Empty bytes make piece 0, but then
    // the loop body does not run.
    for (std::size_t offset = 0; offset < reply.bytes.size(); offset += piece) {
        if (offset > 0 && !pause(reply.pauseMs)) return;
        std::size_t size = std::min(piece, reply.bytes.size() - offset);
        if (!sendAll(connection, reply.bytes.data() + offset, size)) return;
    }
    if (reply.held && !waitForRelease()) return;
    if (!sendAll(connection, reply.afterRelease.data(), reply.afterRelease.size())) return;
    if (reply.silenceMs > 0 && !pause(reply.silenceMs)) return;
    // Only a failed send ends this loop; release() does not.
    while (!reply.filler.empty() && sendAll(connection, reply.filler.data(), reply.filler.size())) {
    }
}

// Sends everything unless the peer goes away or the server stops; waits in short steps so
// that a peer that stopped reading cannot hold the server's shutdown.
bool ScriptServer::sendAll(os::Socket connection, const char* data, std::size_t size) {
    while (size > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return false;
        }
        if (!os::waitWritable(connection, 20)) continue;
        long sent = os::sendSome(connection, data, size);
        // Nothing was taken this time, so the wait is repeated, which also checks m_stopping
        // again.
        if (sent == 0) continue;
        if (sent < 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// m_changed is also notified for each new request; the predicate sends the thread back to waiting
// for the rest of the time.
bool ScriptServer::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping || m_released; });
    return !m_stopping;
}

bool ScriptServer::waitForRelease() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopping || m_released; });
    return !m_stopping;
}

UnansweredPort::UnansweredPort(unsigned short port, os::Loopback family) : m_port(port) {
    m_listener = os::listenOnLoopback(m_port, 0, family);
    if (m_listener == os::invalidSocket) return;
    // Connect until one is not answered: the queue is then full and stays so.
    for (int attempt = 0; attempt < 16 && !m_full; ++attempt) {
        os::Socket filler = os::startConnect(m_port, family);
        if (filler == os::invalidSocket) return;
        // Kept open, since each filler has to hold its place in the queue.
        m_fillers.push_back(filler);
        // A socket becomes writable once its connect is answered, so 500 ms without that means the
        // queue is full.
        m_full = !os::waitWritable(filler, 500);
    }
}

UnansweredPort::~UnansweredPort() {
    for (os::Socket filler : m_fillers) os::closeSocket(filler);
    if (m_listener != os::invalidSocket) os::closeSocket(m_listener);
}

}  // namespace testsupport
