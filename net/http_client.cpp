#include "net/http_client.h"

#include "build_settings.h"
#include "platform/sockets.h"
#include "net/response_head.h"
#include "net/trusted_certificates.h"

#include <SFML/Network/SocketSelector.hpp>
#include <SFML/System/Clock.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// The queries are read in small receives, so the counter moves in small steps; a streamed
// package is read in large ones.
const std::size_t queryChunkSize = 1024;
const std::size_t streamChunkSize = 64 * 1024;

// Longest single wait for bytes while a stop flag may end the exchange.
const sf::Time stopCheckInterval = sf::milliseconds(platform::connectStopCheckMs);

// Whether the body ended before the length its head announced. A HEAD answer and the statuses
// that never carry a body (1xx, 204, 304) owe none; a length that is not a decimal number is
// not taken.
bool endsBeforeItsLength(const HttpResponse& response, const HttpRequest& request, std::uint64_t bodySize) {
    const int status = response.getStatus();
    if (request.getMethod() == HttpRequest::Head || (status >= 100 && status < 200) || status == 204 || status == 304) {
        return false;
    }
    const std::string& field = response.getField("content-length");
    const std::size_t begin = field.find_first_not_of(" \t");
    const std::size_t end = field.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    const std::string digits = field.substr(begin, end - begin + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // A length beyond 64 bits reads as the largest value: no body reaches it.
    return std::strtoull(digits.c_str(), nullptr, 10) > bodySize;
}

// Where an answer leads when the client follows it: nowhere for an answer that is no
// redirect, one past the fifth hop, one back to a place already asked, and one from https to
// http (a redirect must not take the exchange off TLS); the last and a Location that does not
// read log their reason.
std::optional<RequestTarget> nextHop(const HttpResponse& response, const std::vector<RequestTarget>& asked) {
    const std::size_t maxHops = 5;
    if (!isFollowedRedirect(response.getStatus()) || !response.hasField("location")) return std::nullopt;
    if (asked.size() > maxHops) return std::nullopt;
    const std::string& location = response.getField("location");
    const std::size_t begin = location.find_first_not_of(" \t");
    const std::size_t end = location.find_last_not_of(" \t");
    const std::string trimmed = begin == std::string::npos ? "" : location.substr(begin, end - begin + 1);
    std::optional<RequestTarget> next = resolveLocation(asked.back(), trimmed);
    if (!next) {
        platform::printReason(platform::failure("the redirect's Location does not read as a URL"));
        return std::nullopt;
    }
    if (asked.back().tls && !next->tls) {
        platform::printReason(platform::failure("a redirect from https to http is refused: " + urlOf(*next)));
        return std::nullopt;
    }
    if (std::find(asked.begin(), asked.end(), *next) != asked.end()) return std::nullopt;
    return next;
}

// The request for the next hop: a 303, and a 301 or 302 to a POST, asks with GET and no body;
// the Host is the next place's.
HttpRequest redirectedRequest(const HttpRequest& request, int status, const RequestTarget& next) {
    HttpRequest hop = request;
    hop.setUri(next.path);
    hop.removeField("host");
    const bool post = request.getMethod() == HttpRequest::Post;
    if ((status == 303 && request.getMethod() != HttpRequest::Head) || (post && (status == 301 || status == 302))) {
        hop.setMethod(HttpRequest::Get);
        hop.setBody("");
        hop.removeField("content-length");
        hop.removeField("content-type");
    }
    return hop;
}

}  // namespace

HttpBounds defaultHttpBounds() {
    return {sf::milliseconds(KELVARIN_CONNECT_TIMEOUT_MS),
            sf::milliseconds(KELVARIN_RECEIVE_TIMEOUT_MS),
            4 * 1024 * 1024,
            sf::milliseconds(KELVARIN_QUERY_DEADLINE_MS),
            KELVARIN_DOWNLOAD_FLOOR_RATE,
            sf::milliseconds(KELVARIN_DOWNLOAD_FLOOR_WINDOW_MS)};
}

HttpClient::HttpClient() : m_trustedCertificates(builtInTrustedCertificates()), m_bounds(defaultHttpBounds()) {}

HttpClient::HttpClient(const std::string& baseUrl, unsigned short port) : HttpClient() {
    setHost(baseUrl, port);
}

void HttpClient::setHost(const std::string& baseUrl, unsigned short port) {
    const std::string scheme = toLower(baseUrl.substr(0, 8));
    unsigned short defaultPort = 80;
    m_tls = false;
    if (scheme.compare(0, 7, "http://") == 0) {
        m_hostName = baseUrl.substr(7);
    } else if (scheme == "https://") {
        m_hostName = baseUrl.substr(8);
        defaultPort = 443;
        m_tls = true;
    } else {
        m_hostName = baseUrl;
    }
    m_port = port != 0 ? port : defaultPort;
    if (!m_hostName.empty() && m_hostName.back() == '/') m_hostName.pop_back();
    m_hostField = m_hostName;
    // Windows resolves an empty name to the player's own machine; no host means no server.
    m_address = m_hostName.empty() ? sf::IpAddress::None : sf::IpAddress(m_hostName);
}

HttpResponse HttpClient::sendRequest(const HttpRequest& request, sf::Time timeout) {
    return exchange(request, timeout, nullptr, nullptr);
}

HttpResponse HttpClient::sendRequest(const HttpRequest& request, sf::Time timeout, const BodySink& sink) {
    return exchange(request, timeout, &sink, nullptr);
}

HttpResponse HttpClient::sendRequest(const HttpRequest& request, sf::Time timeout, const BodySink& sink,
                                     const HeadCheck& headCheck) {
    return exchange(request, timeout, &sink, &headCheck);
}

HttpRequest HttpClient::withDefaultFields(const HttpRequest& request) const {
    HttpRequest copy = request;
    auto setDefault = [&copy](const char* name, const std::string& value) {
        if (!copy.hasField(name)) copy.setField(name, value);
    };
    setDefault("From", KELVARIN_CONTACT_EMAIL);
    setDefault("User-Agent", "libsfml-network/2.x");
    setDefault("Host", m_hostField);
    setDefault("Content-Length", std::to_string(request.getBody().size()));
    if (request.getMethod() == HttpRequest::Post) {
        setDefault("Content-Type", "application/x-www-form-urlencoded");
    }
    if (request.getMajorHttpVersion() * 10 + request.getMinorHttpVersion() >= 11) {
        setDefault("Connection", "close");
    }
    return copy;
}

HttpResponse HttpClient::exchange(const HttpRequest& request, sf::Time timeout, const BodySink* sink,
                                  const HeadCheck* headCheck) {
    // Reset before connecting, so that a failed connection also reads 0.
    m_bytesReceived.store(0, std::memory_order_relaxed);
    m_stopped = false;
    const RequestTarget origin = target(request.getUri());
    // The client's own place, as setHost left it, comes back after a redirect.
    const std::string hostName = m_hostName, hostField = m_hostField;
    const sf::IpAddress address = m_address;
    const unsigned short port = m_port;
    const bool tls = m_tls;
    std::vector<RequestTarget> asked{origin};
    HttpRequest hop = request;
    sf::Clock clock;
    HttpResponse response;
    for (;;) {
        // A redirect's head stops a streamed transfer before its body can reach the sink.
        std::optional<HttpResponse> redirect;
        const HeadCheck watch = [&redirect, headCheck](const HttpResponse& head) {
            if (isFollowedRedirect(head.getStatus()) && head.hasField("location")) {
                redirect = head;
                return false;
            }
            return !headCheck || (*headCheck)(head);
        };
        response = exchangeOnce(hop, timeout, sink, sink ? &watch : headCheck, clock.getElapsedTime());
        if (redirect) response = *redirect;
        std::optional<RequestTarget> next = nextHop(response, asked);
        if (!next || m_stopped) break;
        if (m_bounds.deadline > sf::Time::Zero && !sink && clock.getElapsedTime() >= m_bounds.deadline) {
            response = HttpResponse();
            response.m_status = HttpResponse::InvalidResponse;
            break;
        }
        std::printf("Redirected to %s\n", urlOf(*next).c_str());
        asked.push_back(*next);
        hop = redirectedRequest(hop, response.getStatus(), *next);
        aimAt(*next);
    }
    m_hostName = hostName;
    m_hostField = hostField;
    m_address = address;
    m_port = port;
    m_tls = tls;
    return response;
}

HttpResponse HttpClient::exchangeOnce(const HttpRequest& request, sf::Time timeout, const BodySink* sink,
                                      const HeadCheck* headCheck, sf::Time spent) {
    const HttpRequest toSend = withDefaultFields(request);
    HttpResponse response;
    TransferPace pace(m_bounds, sink != nullptr, spent);
    if (!connect(timeout)) {
        m_stopped = stopRequested();
        return response;
    }

    const std::string text = toSend.prepare();
    const sf::Socket::Status sent = text.empty() ? sf::Socket::Error
                                    : m_tlsChannel ? m_tlsChannel->send(text.data(), text.size())
                                                   : m_connection.sendCounting(text.data(), text.size());
    if (sent == sf::Socket::Done) {
        pace.startReceiving();
        std::uint64_t bodySize =
            sink ? receiveStreamed(response, *sink, headCheck, pace) : receiveWhole(response, pace);
        if (response.m_status != HttpResponse::InvalidResponse && endsBeforeItsLength(response, request, bodySize)) {
            response = HttpResponse();
            response.m_status = HttpResponse::InvalidResponse;
        }
    }
    disconnect();
    return response;
}

RequestTarget HttpClient::target(const std::string& path) const {
    RequestTarget here;
    here.tls = m_tls;
    here.host = toLower(m_hostName);
    here.port = m_port;
    here.path = path;
    return here;
}

// Resolving a new name waits on the system's resolver, as setHost does.
void HttpClient::aimAt(const RequestTarget& target) {
    m_tls = target.tls;
    m_port = target.port;
    if (target.host != toLower(m_hostName)) {
        m_hostName = target.host;
        m_address = sf::IpAddress(m_hostName);
    }
    m_hostField = m_hostName;
    if (m_port != schemePort(m_tls)) m_hostField += ":" + std::to_string(m_port);
}

void HttpClient::disconnect() {
    m_tlsChannel.reset();
    m_connection.disconnect();
}

bool HttpClient::connect(sf::Time timeout) {
    // An unresolved name has no address; connecting to its placeholder (0.0.0.0) would reach
    // this machine instead of failing.
    platform::Result connected = platform::failure("no address for the host name \"" + m_hostName + "\"");
    if (m_address != sf::IpAddress::None) {
        const sf::Time bound = timeout > sf::Time::Zero ? timeout : m_bounds.connect;
        sf::Clock clock;
        connected = m_connection.connectBounded(m_address, m_port, bound, m_stop);
        if (connected && m_tls) {
            m_tlsChannel = std::make_unique<TlsChannel>(m_connection);
            connected = m_tlsChannel->handshake(m_hostName, m_trustedCertificates, clock, bound, m_stop);
        }
    }
    platform::printReason(connected);
    if (!connected) disconnect();
    return connected.ok;
}

// Waits as long as pace allows for bytes and takes what one receive gives, then lets pace
// judge the transfer. Going with 0 bytes means only that the wait ended without any.
TransferPace::Verdict HttpClient::receiveChunk(char* buffer, std::size_t size, TransferPace& pace,
                                               std::size_t& received) {
    received = 0;
    bool closed = false;
    const sf::Time wait = m_stop ? std::min(pace.nextWait(), stopCheckInterval) : pace.nextWait();
    if (m_tlsChannel) {
        closed = m_tlsChannel->receive(buffer, size, wait, received);
    } else {
        sf::SocketSelector selector;
        selector.add(m_connection);
        if (selector.wait(wait)) {
            closed = m_connection.receive(buffer, size, received) != sf::Socket::Done;
            if (closed) received = 0;
        }
    }
    countReceived(received);
    // A stop wins over what this wait brought: the caller keeps only what it already took.
    if (stopRequested()) {
        m_stopped = true;
        received = 0;
        return TransferPace::Verdict::Failed;
    }
    return pace.afterWait(received, closed);
}

void HttpClient::countReceived(std::size_t count) {
    // Only this thread writes the counter; readers need no more than a recent value.
    m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(count),
                          std::memory_order_relaxed);
}

std::uint64_t HttpClient::receiveWhole(HttpResponse& response, TransferPace& pace) {
    std::string received;
    char buffer[queryChunkSize];
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = receiveChunk(buffer, sizeof buffer, pace, count);
        received.append(buffer, count);
        if (received.size() > m_bounds.memory) verdict = TransferPace::Verdict::Failed;
    }
    if (verdict == TransferPace::Verdict::Failed) {
        response.m_status = HttpResponse::InvalidResponse;
        return 0;
    }
    response.parse(received);
    return response.getBody().size();
}

std::uint64_t HttpClient::receiveStreamed(HttpResponse& response, const BodySink& sink, const HeadCheck* headCheck,
                                          TransferPace& pace) {
    std::vector<char> buffer(streamChunkSize);
    ResponseHeadScanner scanner;
    std::string head;
    std::uint64_t bodySize = 0;
    bool headChecked = false;
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = receiveChunk(buffer.data(), buffer.size(), pace, count);
        // Once the head is complete the scanner takes no more bytes: the rest is body.
        std::size_t headBytes = scanner.feed(buffer.data(), count);
        head.append(buffer.data(), headBytes);
        bodySize += count - headBytes;
        bool headFailed = scanner.state() == ResponseHeadScanner::State::Invalid || head.size() > m_bounds.memory;
        if (!headFailed && headCheck && !headChecked && scanner.state() == ResponseHeadScanner::State::Complete) {
            headChecked = true;
            HttpResponse seen;
            seen.parse(head);
            headFailed = !(*headCheck)(seen);
        }
        if (headFailed || (headBytes < count && !sink(buffer.data() + headBytes, count - headBytes))) {
            verdict = TransferPace::Verdict::Failed;
        }
    }
    if (verdict == TransferPace::Verdict::Failed) {
        response.m_status = HttpResponse::InvalidResponse;
        return 0;
    }
    // The head alone parses to the same status and fields as the whole response would.
    response.parse(head);
    return bodySize;
}
