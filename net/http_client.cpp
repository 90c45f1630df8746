#include "net/http_client.h"

#include "build_settings.h"
#include "platform/sockets.h"
#include "net/network_transport.h"
#include "net/redirects.h"
#include "net/response_head.h"
#include "net/trusted_certificates.h"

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
// the Host is the next place's, with its port where that is not the scheme's.
HttpRequest redirectedRequest(const HttpRequest& request, int status, const RequestTarget& next) {
    HttpRequest hop = request;
    hop.setUri(next.path);
    hop.setField("host", hostFieldOf(next));
    const bool post = request.getMethod() == HttpRequest::Post;
    if ((status == 303 && request.getMethod() != HttpRequest::Head) || (post && (status == 301 || status == 302))) {
        hop.setMethod(HttpRequest::Get);
        hop.setBody("");
        hop.removeField("content-length");
        hop.removeField("content-type");
    }
    return hop;
}

// The request with the fields every request carries, unless it has them (the Host is set by
// the exchange for each hop).
HttpRequest withDefaultFields(const HttpRequest& request) {
    HttpRequest copy = request;
    auto setDefault = [&copy](const char* name, const std::string& value) {
        if (!copy.hasField(name)) copy.setField(name, value);
    };
    setDefault("From", KELVARIN_CONTACT_EMAIL);
    setDefault("User-Agent", "libsfml-network/2.x");
    setDefault("Content-Length", std::to_string(request.getBody().size()));
    if (request.getMethod() == HttpRequest::Post) {
        setDefault("Content-Type", "application/x-www-form-urlencoded");
    }
    if (request.getMajorHttpVersion() * 10 + request.getMinorHttpVersion() >= 11) {
        setDefault("Connection", "close");
    }
    return copy;
}

HttpResponse invalidResponse() {
    HttpResponse response;
    response.parse("");  // no status line: InvalidResponse, no fields, no body
    return response;
}

}  // namespace

HttpClient::HttpClient()
    : m_ownTransport(std::make_unique<NetworkTransport>()),
      m_transport(m_ownTransport.get()),
      m_trustedCertificates(builtInTrustedCertificates()),
      m_bounds(defaultHttpBounds()) {}

HttpClient::HttpClient(Transport& transport)
    : m_transport(&transport), m_trustedCertificates(builtInTrustedCertificates()), m_bounds(defaultHttpBounds()) {}

HttpClient::HttpClient(const std::string& baseUrl, unsigned short port) : HttpClient() {
    setHost(baseUrl, port);
}

void HttpClient::setHost(const std::string& baseUrl, unsigned short port) {
    const std::string scheme = toLower(baseUrl.substr(0, 8));
    m_base.tls = false;
    if (scheme.compare(0, 7, "http://") == 0) {
        m_hostName = baseUrl.substr(7);
    } else if (scheme == "https://") {
        m_hostName = baseUrl.substr(8);
        m_base.tls = true;
    } else {
        m_hostName = baseUrl;
    }
    m_base.port = port != 0 ? port : schemePort(m_base.tls);
    if (!m_hostName.empty() && m_hostName.back() == '/') m_hostName.pop_back();
    m_base.host = toLower(m_hostName);
}

std::string HttpClient::wireText(const HttpRequest& request, const RequestTarget& target) const {
    if (!m_form.absolute) return request.prepare();
    HttpRequest forwarded = request;
    if (!m_form.authorization.empty()) forwarded.setField("Proxy-Authorization", m_form.authorization);
    std::string text = forwarded.prepare();
    // The request line's target becomes the whole URL: "GET http://host:port/path HTTP/1.x".
    const std::size_t begin = text.find(' ') + 1;
    text.replace(begin, text.find(' ', begin) - begin, urlOf(target));
    return text;
}

// A connection that failed; a proxy's refusal of a tunnel answers with the proxy's status, so
// that a 407 reads as the proxy's demand for credentials.
HttpResponse HttpClient::connectionFailed() const {
    HttpResponse response;
    if (m_proxyStatus != 0) response.m_status = m_proxyStatus;
    return response;
}

// The first hop's Host is the host as the base URL wrote it, without a port before HTTP/1.1.
HttpRequest HttpClient::firstHop(const HttpRequest& request) const {
    HttpRequest hop = request;
    if (!hop.hasField("host")) {
        const RequestTarget written{m_base.tls, m_hostName, m_base.port, "/"};
        hop.setField("host", isHttp11(request) ? hostFieldOf(written) : m_hostName);
    }
    return hop;
}

void HttpClient::announce(const std::vector<HttpRequest>& upcoming) {
    m_upcoming.clear();
    for (const HttpRequest& request : upcoming) m_upcoming.push_back(withDefaultFields(firstHop(request)));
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

HttpResponse HttpClient::exchange(const HttpRequest& request, sf::Time timeout, const BodySink* sink,
                                  const HeadCheck* headCheck) {
    // Reset before connecting, so that a failed connection also reads 0.
    m_bytesReceived.store(0, std::memory_order_relaxed);
    m_stopped = false;
    RequestTarget target = m_base;
    target.path = request.getUri();
    std::vector<RequestTarget> asked{target};
    HttpRequest hop = firstHop(request);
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
        response = exchangeOnce(target, hop, timeout, sink, sink ? &watch : headCheck, clock.getElapsedTime());
        if (redirect) response = *redirect;
        std::optional<RequestTarget> next = nextHop(response, asked);
        if (!next || m_stopped) break;
        if (m_bounds.deadline > sf::Time::Zero && !sink && clock.getElapsedTime() >= m_bounds.deadline) {
            response = invalidResponse();
            break;
        }
        std::printf("Redirected to %s\n", urlOf(*next).c_str());
        asked.push_back(*next);
        hop = redirectedRequest(hop, response.getStatus(), *next);
        target = *next;
    }
    return response;
}

HttpResponse HttpClient::exchangeOnce(const RequestTarget& target, const HttpRequest& request, sf::Time timeout,
                                      const BodySink* sink, const HeadCheck* headCheck, sf::Time spent) {
    if (isHttp11(request)) return exchangeFramed(target, withDefaultFields(request), timeout, sink, headCheck, spent);
    dropKept();  // one connection at a time: the kept one ends before another opens
    followAnnouncement(request);
    HttpResponse response;
    TransferPace pace(m_bounds, sink != nullptr, spent);
    std::unique_ptr<ByteChannel> channel = connect(target, timeout);
    if (!channel) {
        m_stopped = stopRequested();
        return connectionFailed();
    }

    const std::string text = wireText(withDefaultFields(request), target);
    const sf::Socket::Status sent = text.empty() ? sf::Socket::Error : channel->send(text.data(), text.size());
    if (sent == sf::Socket::Done) {
        pace.startReceiving();
        std::uint64_t bodySize = sink ? receiveStreamed(*channel, response, *sink, headCheck, pace)
                                      : receiveWhole(*channel, response, pace);
        if (response.m_status != HttpResponse::InvalidResponse && endsBeforeItsLength(response, request, bodySize)) {
            response = invalidResponse();
        }
    }
    return response;  // the channel goes, and the connection with it
}

std::unique_ptr<ByteChannel> HttpClient::connect(const RequestTarget& target, sf::Time timeout) {
    const sf::Time bound = timeout > sf::Time::Zero ? timeout : m_bounds.connect;
    Connection connection = m_transport->open(target, {bound, m_stop, m_trustedCertificates});
    platform::printReason(connection.result);
    m_form = connection.form;
    m_proxyStatus = connection.proxyStatus;
    if (!connection.result) return nullptr;
    return std::move(connection.channel);
}

// Waits as long as pace allows for bytes and takes what one receive gives, then lets pace
// judge the transfer. Going with 0 bytes means only that the wait ended without any.
TransferPace::Verdict HttpClient::receiveChunk(ByteChannel& channel, char* buffer, std::size_t size,
                                               TransferPace& pace, std::size_t& received) {
    received = 0;
    // A read limit holds the read back until its bytes are due; the hold is no wait for bytes.
    const bool held = m_readLimit && m_readPace.holdBack(*m_readLimit, stopCheckInterval);
    bool closed = false;
    if (!held) {
        if (m_readLimit) size = ReadPace::largestRead(m_readLimit->load(std::memory_order_relaxed), size);
        const sf::Time wait = m_stop ? std::min(pace.nextWait(), stopCheckInterval) : pace.nextWait();
        closed = channel.receive(buffer, size, wait, received);
        if (m_readLimit) m_readPace.tookNow(received, *m_readLimit);
    }
    m_peerClosed = closed;
    countReceived(received);
    // A stop wins over what this wait brought: the caller keeps only what it already took.
    if (stopRequested()) {
        m_stopped = true;
        received = 0;
        return TransferPace::Verdict::Failed;
    }
    return held ? TransferPace::Verdict::Going : pace.afterWait(received, closed);
}

void HttpClient::countReceived(std::size_t count) {
    // Only this thread writes the counter; readers need no more than a recent value.
    m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(count),
                          std::memory_order_relaxed);
}

std::uint64_t HttpClient::receiveWhole(ByteChannel& channel, HttpResponse& response, TransferPace& pace) {
    std::string received;
    char buffer[queryChunkSize];
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = receiveChunk(channel, buffer, sizeof buffer, pace, count);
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

std::uint64_t HttpClient::receiveStreamed(ByteChannel& channel, HttpResponse& response, const BodySink& sink,
                                          const HeadCheck* headCheck, TransferPace& pace) {
    std::vector<char> buffer(streamChunkSize);
    ResponseHeadScanner scanner;
    std::string head;
    std::uint64_t bodySize = 0;
    bool headChecked = false;
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = receiveChunk(channel, buffer.data(), buffer.size(), pace, count);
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
