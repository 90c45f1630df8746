// The HTTP/1.1 side of HttpClient: bodies framed by their head, and the one kept connection.
#include "net/http_client.h"

#include "net/body_framing.h"
#include "net/response_head.h"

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
};

// A kept connection to the target's origin that the server has not closed meanwhile; the kept
// one goes either way.
std::unique_ptr<ByteChannel> HttpClient::takeKeptConnection(const RequestTarget& target) {
    std::unique_ptr<ByteChannel> kept = std::move(m_kept);
    if (!kept || !sameOrigin(m_keptOrigin, target)) return nullptr;
    // Nothing may arrive on an idle connection: a byte or the close means it cannot carry a request.
    char byte = 0;
    std::size_t received = 0;
    if (kept->receive(&byte, 1, sf::milliseconds(1), received) || received > 0) return nullptr;
    return kept;
}

HttpResponse HttpClient::exchangeFramed(const RequestTarget& target, const HttpRequest& request, sf::Time timeout,
                                        const BodySink* sink, const HeadCheck* headCheck, sf::Time spent) {
    const bool keep = asksToKeep(request);
    std::unique_ptr<ByteChannel> channel = keep ? takeKeptConnection(target) : nullptr;
    m_kept.reset();
    bool reused = channel != nullptr;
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
        if (channel->send(text.data(), text.size()) == sf::Socket::Done) {
            pace.startReceiving();
            outcome = receiveFramed(*channel, request.getMethod() == HttpRequest::Head, sink, headCheck, pace);
        } else {
            outcome.closedUnanswered = true;
        }
        // The server may close a kept connection whenever it is idle: the request goes again on a new one.
        if (reused && outcome.closedUnanswered && !m_stopped) {
            channel.reset();
            reused = false;
            continue;
        }
        if (keep && outcome.reusable) {
            m_keptOrigin = target;
            m_keptForm = m_form;
            m_kept = std::move(channel);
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
    bool trailing = false;  // bytes came after the body's end
    const std::function<bool(const char*, std::size_t)> take = [&](const char* data, std::size_t size) {
        if (sink) return (*sink)(data, size);
        body.append(data, size);
        return head.size() + body.size() <= m_bounds.memory;
    };
    TransferPace::Verdict verdict = TransferPace::Verdict::Going;
    while (verdict == TransferPace::Verdict::Going) {
        std::size_t count = 0;
        verdict = receiveChunk(channel, buffer.data(), buffer.size(), pace, count);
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
        trailing |= consumed < count - headBytes;
        if (state == BodyFraming::State::Invalid) verdict = TransferPace::Verdict::Failed;
        if (state == BodyFraming::State::Complete) break;
    }
    FramedOutcome outcome;
    outcome.closedUnanswered = !anyByte && m_peerClosed;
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
