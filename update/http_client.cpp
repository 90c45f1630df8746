#include "update/http_client.h"

#include "build_settings.h"
#include "update/response_head.h"

#include <SFML/Network/SocketSelector.hpp>

#include <vector>

namespace {

// The queries are read in small receives, so the counter moves in small steps; a streamed
// package is read in large ones.
const std::size_t queryChunkSize = 1024;
const std::size_t streamChunkSize = 64 * 1024;

}  // namespace

HttpBounds defaultHttpBounds() {
    return {sf::milliseconds(KELVARIN_CONNECT_TIMEOUT_MS), sf::milliseconds(KELVARIN_RECEIVE_TIMEOUT_MS),
            4 * 1024 * 1024};
}

HttpClient::HttpClient() : m_bounds(defaultHttpBounds()) {}

HttpClient::HttpClient(const std::string& baseUrl, unsigned short port) : HttpClient() {
    setHost(baseUrl, port);
}

void HttpClient::setHost(const std::string& baseUrl, unsigned short port) {
    const std::string scheme = toLower(baseUrl.substr(0, 8));
    unsigned short defaultPort = 80;
    if (scheme.compare(0, 7, "http://") == 0) {
        m_hostName = baseUrl.substr(7);
    } else if (scheme == "https://") {
        m_hostName = baseUrl.substr(8);
        defaultPort = 443;
    } else {
        m_hostName = baseUrl;
    }
    m_port = port != 0 ? port : defaultPort;
    if (!m_hostName.empty() && m_hostName.back() == '/') m_hostName.pop_back();
    // Windows resolves an empty name to the player's own machine; no host means no server.
    m_address = m_hostName.empty() ? sf::IpAddress::None : sf::IpAddress(m_hostName);
}

HttpResponse HttpClient::sendRequest(const HttpRequest& request, sf::Time timeout) {
    return exchange(request, timeout, nullptr);
}

HttpResponse HttpClient::sendRequest(const HttpRequest& request, sf::Time timeout, const BodySink& sink) {
    return exchange(request, timeout, &sink);
}

HttpRequest HttpClient::withDefaultFields(const HttpRequest& request) const {
    HttpRequest copy = request;
    auto setDefault = [&copy](const char* name, const std::string& value) {
        if (!copy.hasField(name)) copy.setField(name, value);
    };
    setDefault("From", KELVARIN_CONTACT_EMAIL);
    setDefault("User-Agent", "libsfml-network/2.x");
    setDefault("Host", m_hostName);
    setDefault("Content-Length", std::to_string(request.getBody().size()));
    if (request.getMethod() == HttpRequest::Post) {
        setDefault("Content-Type", "application/x-www-form-urlencoded");
    }
    if (request.getMajorHttpVersion() * 10 + request.getMinorHttpVersion() >= 11) {
        setDefault("Connection", "close");
    }
    return copy;
}

HttpResponse HttpClient::exchange(const HttpRequest& request, sf::Time timeout, const BodySink* sink) {
    const HttpRequest toSend = withDefaultFields(request);
    HttpResponse response;
    // Reset before connecting, so that a failed connection also reads 0.
    m_bytesReceived.store(0, std::memory_order_relaxed);
    if (!connect(timeout)) return response;

    const std::string text = toSend.prepare();
    if (!text.empty() && m_connection.sendCounting(text.data(), text.size()) == sf::Socket::Done) {
        if (sink) receiveStreamed(response, *sink);
        else receiveWhole(response);
    }
    m_connection.disconnect();
    return response;
}

bool HttpClient::connect(sf::Time timeout) {
    // An unresolved name has no address; connecting to its placeholder (0.0.0.0) would reach
    // this machine instead of failing.
    platform::Result connected = platform::failure("no address for the host name \"" + m_hostName + "\"");
    if (m_address != sf::IpAddress::None) {
        const sf::Time bound = timeout > sf::Time::Zero ? timeout : m_bounds.connect;
        connected = m_connection.connectBounded(m_address, m_port, bound);
    }
    platform::printReason(connected);
    return connected.ok;
}

// Waits up to the receive bound for bytes and takes what one receive gives; 0 when the
// response has ended (closed, failed, or silent for too long).
std::size_t HttpClient::receiveChunk(char* buffer, std::size_t size) {
    sf::SocketSelector selector;
    selector.add(m_connection);
    if (!selector.wait(m_bounds.receive)) return 0;
    std::size_t received = 0;
    if (m_connection.receive(buffer, size, received) != sf::Socket::Done) return 0;
    return received;
}

void HttpClient::countReceived(std::size_t count) {
    // Only this thread writes the counter; readers need no more than a recent value.
    m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(count),
                          std::memory_order_relaxed);
}

void HttpClient::receiveWhole(HttpResponse& response) {
    std::string received;
    char buffer[queryChunkSize];
    while (std::size_t count = receiveChunk(buffer, sizeof buffer)) {
        received.append(buffer, count);
        countReceived(count);
        if (received.size() > m_bounds.memory) {
            response.m_status = HttpResponse::InvalidResponse;
            return;
        }
    }
    response.parse(received);
}

void HttpClient::receiveStreamed(HttpResponse& response, const BodySink& sink) {
    std::vector<char> buffer(streamChunkSize);
    ResponseHeadScanner scanner;
    std::string head;
    while (std::size_t count = receiveChunk(buffer.data(), buffer.size())) {
        countReceived(count);
        // Once the head is complete the scanner takes no more bytes: the rest is body.
        std::size_t headBytes = scanner.feed(buffer.data(), count);
        head.append(buffer.data(), headBytes);
        bool headFailed = scanner.state() == ResponseHeadScanner::State::Invalid || head.size() > m_bounds.memory;
        if (headFailed || (headBytes < count && !sink(buffer.data() + headBytes, count - headBytes))) {
            response.m_status = HttpResponse::InvalidResponse;
            return;
        }
    }
    // The head alone parses to the same status and fields as the whole response would.
    response.parse(head);
}
