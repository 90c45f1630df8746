// The HTTP/1.1 side of HttpClient: bodies framed by their head, and the one kept connection.
#include "net/http_client.h"

#include "net/body_framing.h"
#include "net/response_head.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const std::size_t framedChunkSize = 64 * 1024;

bool asksToKeep(const HttpRequest& request) {
    return toLower(request.getField("connection")) == "keep-alive";
}

// An answer leaves its connection fit for another request only in HTTP/1.1 and without
// "Connection: close".
bool answerKeepsConnection(const HttpResponse& response) {
    const bool http11 = response.getMajorHttpVersion() > 1 ||
                        (response.getMajorHttpVersion() == 1 && response.getMinorHttpVersion() >= 1);
    return http11 && toLower(response.getField("connection")).find("close") == std::string::npos;
}

bool sameOrigin(const RequestTarget& a, const RequestTarget& b) {
    return a.tls == b.tls && a.host == b.host && a.port == b.port;
}

}  // namespace

struct HttpClient::FramedOutcome {
    HttpResponse response;
    bool reusable = false;          // the answer ended by itself, nothing followed it, it allows another
    bool closedUnanswered = false;  // the connection ended before a byte of an answer came
    bool answered = false;          // a byte of the answer came
};

// The kept connection to the target's origin, when the server has not closed it meanwhile. A
// connection with answers owed carries the request only when it went ahead as the next one;
// else the kept one goes.
std::unique_ptr<ByteChannel> HttpClient::takeKeptConnection(const RequestTarget& target, const HttpRequest& request,
                                                            bool& owed) {
    owed = false;
    if (!m_kept || !sameOrigin(m_keptOrigin, target)) {
        dropKept();
        return nullptr;
    }
    if (!m_ahead.empty()) {
        owed = m_ahead.front().prepare() == request.prepare();
        if (!owed) {
            dropKept();
            return nullptr;
        }
        m_ahead.pop_front();
        return std::move(m_kept);
    }
    // Nothing may arrive on an idle connection: a byte or the close means it cannot carry a request.
    std::unique_ptr<ByteChannel> kept = std::move(m_kept);
    char byte = 0;
    std::size_t received = 0;
    if (kept->receive(&byte, 1, sf::milliseconds(1), received) || received > 0) return nullptr;
    return kept;
}

void HttpClient::followAnnouncement(const HttpRequest& request) {
    if (!m_upcoming.empty() && m_upcoming.front().prepare() == request.prepare()) {
        m_upcoming.pop_front();
    } else {
        m_upcoming.clear();
    }
}

bool HttpClient::sendAhead(ByteChannel& channel, const RequestTarget& target, bool answeredAhead) {
    if (!m_pipelining || !sameOrigin(target, m_base)) return true;
    // An answer names nothing of its request: were a server to drop the first requests sent
    // ahead and answer later ones, the answers would reach the wrong requests. So a connection
    // takes more only once it answered one of the first sent ahead.
    if (!answeredAhead && !m_ahead.empty()) return true;
    while (m_ahead.size() + 1 < pipelineDepth && !m_upcoming.empty()) {
        RequestTarget aheadTarget = target;
        aheadTarget.path = m_upcoming.front().getUri();
        const std::string text = wireText(m_upcoming.front(), aheadTarget);
        if (channel.send(text.data(), text.size()) != sf::Socket::Done) return false;
        m_ahead.push_back(std::move(m_upcoming.front()));
        m_upcoming.pop_front();
    }
    return true;
}

void HttpClient::dropKept() {
    m_upcoming.insert(m_upcoming.begin(), m_ahead.begin(), m_ahead.end());
    m_ahead.clear();
    m_keptBytes.clear();
    m_kept.reset();
    m_answeredAhead = false;
}

HttpResponse HttpClient::exchangeFramed(const RequestTarget& target, const HttpRequest& request, sf::Time timeout,
                                        const BodySink* sink, const HeadCheck* headCheck, sf::Time spent) {
    const bool keep = asksToKeep(request);
    bool owed = false;  // the request went ahead: its answer is the next on the kept connection
    std::unique_ptr<ByteChannel> channel = keep ? takeKeptConnection(target, request, owed) : nullptr;
    if (!channel) dropKept();
    if (!owed) followAnnouncement(request);
    bool reused = channel != nullptr;
    bool answeredAhead = reused && m_answeredAhead;
    if (reused) m_form = m_keptForm;
    for (;;) {
        if (!channel) channel = connect(target, timeout);
        if (!channel) {
            m_stopped = stopRequested();
            return connectionFailed();
        }
        const std::string text = wireText(request, target);
        TransferPace pace(m_bounds, sink != nullptr, spent);
        FramedOutcome outcome;
        outcome.response.m_status = HttpResponse::InvalidResponse;
        const bool sent = (owed || channel->send(text.data(), text.size()) == sf::Socket::Done) &&
                          (!keep || sendAhead(*channel, target, answeredAhead));
        if (sent) {
            pace.startReceiving();
            outcome = receiveFramed(*channel, request.getMethod() == HttpRequest::Head, sink, headCheck, pace);
        } else {
            outcome.closedUnanswered = true;
        }
        // The server may close a kept connection whenever it is idle: the request goes again on a
        // new one, and so do those sent ahead of it. One that closed before answering anything
        // sent ahead, or left a request sent ahead without a byte of answer until the receive
        // bound, drops pipelined requests: the request goes again, alone.
        const bool ignoredAhead = owed && !outcome.answered && !outcome.closedUnanswered;
        if (((reused && outcome.closedUnanswered) || ignoredAhead) && !m_stopped) {
            if (ignoredAhead || (owed && !answeredAhead)) m_pipelining = false;
            dropKept();
            channel.reset();
            reused = owed = answeredAhead = false;
            continue;
        }
        answeredAhead |= owed;
        if (keep && outcome.reusable) {
            m_keptOrigin = target;
            m_keptForm = m_form;
            m_kept = std::move(channel);
            m_answeredAhead = answeredAhead;
        } else {
            // An answer owed that did not come whole: the server may drop or garble pipelined
            // requests, so it is asked one request at a time from now on. Requests still owed on
            // a connection that ends go again on the next one.
            if (owed && !m_stopped && outcome.response.getStatus() == HttpResponse::InvalidResponse) {
                m_pipelining = false;
            }
            dropKept();
        }
        return outcome.response;
    }
}

HttpClient::FramedOutcome HttpClient::receiveFramed(ByteChannel& channel, bool headRequest, const BodySink* sink,
                                                    const HeadCheck* headCheck, TransferPace& pace) {
    std::vector<char> buffer(framedChunkSize);
    ResponseHeadScanner scanner;
    std::string head;
    std::string body;
    std::optional<BodyFraming> framing;
    bool anyByte = false;
    bool trailing = false;  // bytes came after the body's end that no answer owed can take
    const std::function<bool(const char*, std::size_t)> take = [&](const char* data, std::size_t size) {
        if (sink) return (*sink)(data, size);
        body.append(data, size);
        return head.size() + body.size() <= m_bounds.memory;
    };
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = m_keptBytes.empty() ? receiveChunk(channel, buffer.data(), buffer.size(), pace, count)
                                      : takeKeptBytes(buffer.data(), buffer.size(), pace, count);
        anyByte |= count > 0;
        std::size_t headBytes = 0;
        if (!framing) {
            headBytes = scanner.feed(buffer.data(), count);
            head.append(buffer.data(), headBytes);
            if (scanner.state() == ResponseHeadScanner::State::Invalid || head.size() > m_bounds.memory) {
                verdict = TransferPace::Verdict::Failed;
                break;
            }
            if (scanner.state() != ResponseHeadScanner::State::Complete) continue;
            HttpResponse seen;
            seen.parse(head);
            if (headCheck && !(*headCheck)(seen)) {
                verdict = TransferPace::Verdict::Failed;
                break;
            }
            framing.emplace(seen, headRequest);
        }
        std::size_t consumed = 0;
        const BodyFraming::State state = framing->feed(buffer.data() + headBytes, count - headBytes, take, consumed);
        if (consumed < count - headBytes) {
            // Bytes after the body begin the next answer owed; with none owed they are out of shape.
            trailing = m_ahead.empty();
            if (!trailing) keepBytes(buffer.data() + headBytes + consumed, count - headBytes - consumed);
        }
        if (state == BodyFraming::State::Invalid) verdict = TransferPace::Verdict::Failed;
        if (state == BodyFraming::State::Complete) break;
    }
    FramedOutcome outcome;
    outcome.closedUnanswered = !anyByte && m_peerClosed;
    outcome.answered = anyByte;
    if (verdict == TransferPace::Verdict::Ended && framing) framing->closed();
    if (verdict == TransferPace::Verdict::Failed || !framing || framing->state() != BodyFraming::State::Complete) {
        outcome.response.m_status = HttpResponse::InvalidResponse;
        return outcome;
    }
    outcome.response.parse(head);
    outcome.response.m_body = std::move(body);
    outcome.reusable = !trailing && !m_peerClosed && framing->delimited() && answerKeepsConnection(outcome.response);
    return outcome;
}

// Bytes read with an earlier answer that begin this one: taken as one receive would give them.
TransferPace::Verdict HttpClient::takeKeptBytes(char* buffer, std::size_t size, TransferPace& pace,
                                                std::size_t& received) {
    received = std::min(size, m_keptBytes.size());
    std::copy(m_keptBytes.data(), m_keptBytes.data() + received, buffer);
    m_keptBytes.erase(0, received);
    m_peerClosed = false;
    countReceived(received);
    return pace.afterWait(received, false);
}

// Keeps the bytes of the next answer; they count for the request that reads them.
void HttpClient::keepBytes(const char* data, std::size_t size) {
    m_keptBytes.assign(data, size);
    m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) - static_cast<std::uint32_t>(size),
                          std::memory_order_relaxed);
}
