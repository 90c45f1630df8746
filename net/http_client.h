// The launcher's HTTP/1.x client: one request per TCP connection, the response read until the
// server closes it (HTTP/1.1 requests that keep their connection aside: see HTTP/1.1 below),
// with two transfer counters.
//
// Bounds (none of them is a rule of HTTP; they keep a bad server from holding the launcher):
// - a connect gives up after the connect bound (10 s by default) -> ConnectionFailed (1001);
//   a connection that fails logs its reason in one line ("\treason: ...");
// - a receive that gets no byte for the receive bound (30 s by default) ends the response, and
//   what arrived is parsed (InvalidResponse, 1000, when nothing did);
// - a response held in memory may not grow past the memory bound (4 MiB by default): a server
//   that sends more, or never stops, ends the request with InvalidResponse and no body;
// - a response held in memory (a query) must be complete within the deadline (60 s by default)
//   counted from the start of the request, or it is InvalidResponse with no body;
// - a streamed response must average the floor rate over every floor window (1 KiB/s over
//   60 s by default), or it is InvalidResponse.
// The defaults are build settings; setBounds changes them for one client.
//
// A response whose body ends before its Content-Length (the server closed early, or went silent
// past the receive bound) is InvalidResponse with no fields and no body, on both paths. A
// length that is not a decimal number is not taken; a HEAD answer and the statuses 1xx, 204
// and 304 owe no body. A body longer than its length is kept as it came.
//
// Streaming (the package download): sendRequest with a BodySink parses the status line and
// header lines as usual (held in memory, under the memory bound) and hands every body byte to
// the sink as it arrives instead of keeping it. The returned response carries the status and
// the fields, and an empty body. The sink returning false stops the transfer; the response is
// then InvalidResponse. Body bytes are not bounded in number (the sink decides); the receive
// bound and the floor rate apply. The counter advances as in the in-memory path, by up to
// 64 KiB per receive. A HeadCheck, when given, sees the status and fields once the head is
// complete and before any body byte reaches the sink; returning false stops the transfer there.
//
// Connections: every hop of an exchange asks the client's transport (NetworkTransport unless
// the client was given another) for a connection to that hop's target; the exchange only sends
// and receives bytes on it, whatever it runs over.
//
// HTTPS: with an "https://" base URL every exchange runs over TLS 1.2 or 1.3 (TlsChannel): SNI,
// the chain verified against the system's roots and the client's trusted certificates, the
// host verified (a name, or the address readHost reads from a numeric host, the one connected
// to; a host that is neither is refused before connecting). The connect bound covers the TCP
// connect and the handshake together; a handshake that fails (a certificate that does not
// verify, a server that speaks no TLS) is ConnectionFailed with its reason in the one log line.
// The other bounds hold as over plain TCP; the counters count the response's plain bytes,
// getBytesSent the bytes on the wire.
//
// Redirects: a 301, 302, 303, 307 or 308 with a Location is followed, on a new connection to
// where it leads (another host, port or scheme included), at most 5 times per request; each hop
// logs "Redirected to <url>". A 303, and a 301 or 302 to a POST, asks again with GET and no
// body; every other field goes along (a Range and its If-Range too: the host that answers last
// judges its own validator). The request ends with the status and fields of the answer that
// is not followed: a sixth redirect, a redirect back to a place already asked, one from
// https to http, or a Location that does not read or holds CR, LF, NUL or another control
// byte (the last three log their reason in one line). A redirect's body never reaches a sink or
// a HeadCheck. The bounds hold per request: connect, receive and memory for each hop, the
// deadline for all of them together, the stop flag throughout; the counter counts every hop.
// Each hop's target is a parameter of that hop: the client's own host, port and scheme are
// never changed by a request.
//
// HTTP/1.1: a request of version 1.1 or later has its body framed by the answer's head
// (BodyFraming): Content-Length, the chunked transfer coding (decoded before a byte reaches the
// sink or the body), or the close; its first hop's Host carries the port when it is not the
// scheme's. A 1.1 request with "Connection: keep-alive" leaves its connection open after an
// answer that ends by itself and does not ask to close, and the next such request to the same
// origin (scheme, host, port) goes over it: one connection is kept at a time, and any other
// request ends it. A kept connection the server has closed costs one new connection for the
// request, not a failure. Every bound holds per request as on a new connection; the receive
// bound and the stop flag hold throughout.
//
// Pipelining: requests announced (announce) as the ones that follow go out ahead on the kept
// connection, up to pipelineDepth in flight with the one being read, before the earlier answers
// are read; sendRequest then reads the answer a request is owed in order, and sends nothing.
// Only requests to the base URL's origin that keep their connection go ahead, and only on the
// connection to that origin. A request that is not the next announced one ends the
// announcement and the connection carrying answers owed (an answer is never handed to another
// request); a connection takes more than its first pipelineDepth - 1 requests ahead only once
// it answered one of them. Answers name nothing of their request, so what an answer does name
// is the caller's to check (a range's Content-Range). The requests owed on a connection that
// ends go again on the next one. A server that closes before answering any request sent ahead,
// leaves one without a byte of answer for the receive bound (it goes again, alone), or whose
// answer to one does not come whole, is asked one request at a time from then on.
//
// Read limit: with a limit set (setReadLimit), the socket reads of every exchange keep to the
// bytes per second it holds at each moment (0: none; see ReadPace): no byte is read before it is
// due, whatever the server sends. The receive bound and the floor rate still count from the
// bytes that were read.
//
// Stopping: with a stop flag set (setStopFlag), the client looks at the flag at least every
// 200 ms while it waits to connect or for bytes, and a true flag ends the exchange as a failed
// one (ConnectionFailed while connecting, else InvalidResponse). The bounds above stay as they are.
#pragma once

#include "net/http_bounds.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/read_pace.h"
#include "net/request_target.h"
#include "net/transfer_pace.h"
#include "net/transport.h"

#include <SFML/System/Time.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Receives consecutive body bytes; returns false to abort the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;
// Sees a streamed response's status and fields before its body; returns false to abort.
using HeadCheck = std::function<bool(const HttpResponse& head)>;

class HttpClient {
public:
    // A client whose connections go over the network.
    HttpClient();
    HttpClient(const std::string& baseUrl, unsigned short port);
    // A client whose connections come from transport, which must outlive it.
    explicit HttpClient(Transport& transport);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Takes the host from a base URL ("http://", "https://" in any case, or a bare host; one
    // trailing "/" is dropped). Port 0 means the scheme's port: 443 for "https://", else 80.
    // TLS is spoken for "https://" only. The host is read and resolved when a connection is
    // opened: a host that is neither a name nor an address, or a name that does not resolve,
    // fails every request with ConnectionFailed and its reason.
    void setHost(const std::string& baseUrl, unsigned short port = 0);

    // Requests in flight on one connection at most, the one being read included.
    static constexpr std::size_t pipelineDepth = 4;
    // The requests the caller will send next, in this order, each as it will be given to
    // sendRequest (see Pipelining above). Replaces any earlier announcement.
    void announce(const std::vector<HttpRequest>& upcoming);

    // One complete exchange on a new connection. Adds the fields "from", "user-agent", "host",
    // "content-length" (and "content-type" for POST, "connection: close" from HTTP/1.1 on)
    // unless the request has them. A zero timeout means the client's connect bound.
    HttpResponse sendRequest(const HttpRequest& request, sf::Time timeout = sf::Time::Zero);
    // The same exchange with the body streamed to sink (see the top of this file).
    HttpResponse sendRequest(const HttpRequest& request, sf::Time timeout, const BodySink& sink);
    HttpResponse sendRequest(const HttpRequest& request, sf::Time timeout, const BodySink& sink,
                             const HeadCheck& headCheck);

    // A flag another thread may set to end the current and every later exchange early; nullptr
    // for none. The flag must outlive its use here.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // Bytes per second the reads may take, which another thread may change at any time (0:
    // none); nullptr for no limit. The value must outlive its use here.
    void setReadLimit(const std::atomic<std::uint64_t>* limit) { m_readLimit = limit; }
    // Whether the last exchange ended because the flag was set.
    bool wasStopped() const { return m_stopped; }

    // Raw response bytes received in the current or last request, head included. Lock-free:
    // any thread may read it while another is inside sendRequest.
    std::uint32_t getBytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    // Bytes sent over the client's whole life.
    int getBytesSent() const { return m_transport->bytesSent(); }

    // The host as the base URL wrote it; its port; whether it speaks TLS.
    const std::string& getHostName() const { return m_hostName; }
    unsigned short getPort() const { return m_base.port; }
    bool speaksTls() const { return m_base.tls; }

    // Certificate authorities (PEM text) trusted beside the system's roots for https://; by
    // default those of the KELVARIN_TRUSTED_CA build setting.
    void setTrustedCertificates(const std::string& pem) { m_trustedCertificates = pem; }

    void setBounds(const HttpBounds& bounds) { m_bounds = bounds; }
    const HttpBounds& bounds() const { return m_bounds; }

private:
    HttpResponse exchange(const HttpRequest& request, sf::Time timeout, const BodySink* sink,
                          const HeadCheck* headCheck);
    HttpResponse exchangeOnce(const RequestTarget& target, const HttpRequest& request, sf::Time timeout,
                              const BodySink* sink, const HeadCheck* headCheck, sf::Time spent);
    bool stopRequested() const { return m_stop && m_stop->load(); }
    std::unique_ptr<ByteChannel> connect(const RequestTarget& target, sf::Time timeout);
    TransferPace::Verdict receiveChunk(ByteChannel& channel, char* buffer, std::size_t size, TransferPace& pace,
                                       std::size_t& received);
    // Both return the number of body bytes that arrived.
    std::uint64_t receiveWhole(ByteChannel& channel, HttpResponse& response, TransferPace& pace);
    std::uint64_t receiveStreamed(ByteChannel& channel, HttpResponse& response, const BodySink& sink,
                                  const HeadCheck* headCheck, TransferPace& pace);
    void countReceived(std::size_t count);
    // The HTTP/1.1 exchange with framed bodies and kept connections (http_client_kept.cpp).
    HttpResponse exchangeFramed(const RequestTarget& target, const HttpRequest& request, sf::Time timeout,
                                const BodySink* sink, const HeadCheck* headCheck, sf::Time spent);
    struct FramedOutcome;
    FramedOutcome receiveFramed(ByteChannel& channel, bool headRequest, const BodySink* sink,
                                const HeadCheck* headCheck, TransferPace& pace);
    TransferPace::Verdict takeKeptBytes(char* buffer, std::size_t size, TransferPace& pace, std::size_t& received);
    void keepBytes(const char* data, std::size_t size);
    // The kept connection for request to target, or none; owed: the request went ahead on it.
    std::unique_ptr<ByteChannel> takeKeptConnection(const RequestTarget& target, const HttpRequest& request,
                                                    bool& owed);
    // Follows the announcement with request: the next announced one is taken off, any other ends it.
    void followAnnouncement(const HttpRequest& request);
    // Sends announced requests ahead on channel to target's origin until pipelineDepth are in
    // flight (answeredAhead: the connection has answered a request sent ahead); false when a
    // send failed.
    bool sendAhead(ByteChannel& channel, const RequestTarget& target, bool answeredAhead);
    // Ends the kept connection; the requests owed on it go back to the front of the announcement.
    void dropKept();
    // The request as its first hop goes out: the Host of the base URL, the default fields.
    HttpRequest firstHop(const HttpRequest& request) const;
    // The request's bytes for the current connection: in absolute form, with the proxy's
    // credentials, when it leads to a proxy that forwards plain http.
    std::string wireText(const HttpRequest& request, const RequestTarget& target) const;
    HttpResponse connectionFailed() const;

    std::unique_ptr<Transport> m_ownTransport;  // when the client was given none
    Transport* m_transport;
    std::string m_hostName;  // as the base URL wrote it: the Host of a request's first hop
    RequestTarget m_base;    // the base URL's scheme, host (lower case) and port
    std::string m_trustedCertificates;
    std::atomic<std::uint32_t> m_bytesReceived{0};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the frame loop reads the counter without a lock");
    HttpBounds m_bounds;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_stopped = false;
    bool m_peerClosed = false;  // the last receive found the connection ended
    RequestTarget m_keptOrigin;  // where m_kept leads (its path unused)
    std::unique_ptr<ByteChannel> m_kept;
    ProxyForm m_form;      // of the current connection
    ProxyForm m_keptForm;  // of m_kept
    std::deque<HttpRequest> m_upcoming;  // announced, not sent yet
    std::deque<HttpRequest> m_ahead;     // sent ahead on m_kept, their answers owed in this order
    std::string m_keptBytes;             // bytes read from m_kept that begin the next answer owed
    bool m_answeredAhead = false;        // m_kept has answered a request sent ahead
    bool m_pipelining = true;            // the server keeps pipelined requests, as far as seen
    int m_proxyStatus = 0;  // the last connect's refusal by a proxy
    const std::atomic<std::uint64_t>* m_readLimit = nullptr;
    ReadPace m_readPace;
};
