#include "tests/support/script_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// How long a request may take to arrive before the server gives up on it.
const int requestWaitMs = 20000;

sockaddr_in loopbackAddress(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening loopback socket, or -1; port 0 picks a free port, reported back in port.
int listenOnLoopback(unsigned short& port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopbackAddress(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

std::size_t contentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 16, nullptr, 10));
}

// Reads one request: its head through the empty line, then its body. Stops early when the
// client closes or stays silent for too long.
std::string readRequest(int fd) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (request.size() < wanted && waitFor(fd, POLLIN, requestWaitMs)) {
        ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
        std::size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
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

std::string requestTarget(const std::string& request) {
    std::size_t begin = request.find(' ');
    if (begin == std::string::npos) return std::string();
    std::size_t end = request.find(' ', begin + 1);
    std::size_t lineEnd = request.find("\r\n");
    if (end == std::string::npos || end > lineEnd) return std::string();
    return request.substr(begin + 1, end - begin - 1);
}

ScriptServer::ScriptServer(unsigned short port) : m_fallback(httpReply(404, "")) {
    m_port = port;
    m_listenFd = listenOnLoopback(m_port, SOMAXCONN);
    if (m_listenFd >= 0) m_acceptor = std::thread(&ScriptServer::acceptLoop, this);
}

void ScriptServer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_acceptor.joinable()) m_acceptor.join();
    // The acceptor has ended, so the list of connection threads no longer grows.
    for (std::thread& connection : m_connections) {
        if (connection.joinable()) connection.join();
    }
    if (m_listenFd >= 0) close(m_listenFd);
    m_listenFd = -1;
}

void ScriptServer::route(const std::string& target, const ScriptedReply& reply) {
    route(target, std::vector<ScriptedReply>{reply});
}

void ScriptServer::route(const std::string& target, const std::vector<ScriptedReply>& replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[target] = replies;
    m_served[target] = 0;
}

void ScriptServer::setFallback(const ScriptedReply& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fallback = reply;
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
        if (!waitFor(m_listenFd, POLLIN, 20)) continue;
        int connection = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back(&ScriptServer::serve, this, connection);
    }
}

void ScriptServer::serve(int connection) {
    std::string request = readRequest(connection);
    ScriptedReply reply = replyFor(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    play(connection, reply);
    close(connection);
}

ScriptedReply ScriptServer::replyFor(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_routes.find(requestTarget(request));
    if (found == m_routes.end() || found->second.empty()) return m_fallback;
    std::size_t turn = std::min(m_served[found->first]++, found->second.size() - 1);
    return found->second[turn];
}

void ScriptServer::play(int connection, const ScriptedReply& reply) {
    std::size_t piece = reply.pieceSize ? reply.pieceSize : reply.bytes.size();
    for (std::size_t offset = 0; offset < reply.bytes.size(); offset += piece) {
        if (offset > 0 && !pause(reply.pauseMs)) return;
        std::size_t size = std::min(piece, reply.bytes.size() - offset);
        if (!sendAll(connection, reply.bytes.data() + offset, size)) return;
    }
    if (reply.silenceMs > 0 && !pause(reply.silenceMs)) return;
    while (!reply.filler.empty() && sendAll(connection, reply.filler.data(), reply.filler.size())) {
    }
}

// Sends everything unless the peer goes away or the server stops; waits in short steps so
// that a peer that stopped reading cannot hold the server's shutdown.
bool ScriptServer::sendAll(int connection, const char* data, std::size_t size) {
    while (size > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return false;
        }
        if (!waitFor(connection, POLLOUT, 20)) continue;
        ssize_t sent = send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ScriptServer::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

UnansweredPort::UnansweredPort(unsigned short port) : m_port(port) {
    m_listenFd = listenOnLoopback(m_port, 0);
    if (m_listenFd < 0) return;
    // Connect until one is not answered: the queue is then full and stays so.
    for (int attempt = 0; attempt < 16 && !m_full; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = loopbackAddress(m_port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_fillers.push_back(fd);
        m_full = !waitFor(fd, POLLOUT, 500);
    }
}

UnansweredPort::~UnansweredPort() {
    for (int fd : m_fillers) close(fd);
    if (m_listenFd >= 0) close(m_listenFd);
}

}  // namespace testsupport
