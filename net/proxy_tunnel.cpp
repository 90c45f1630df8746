/*
 * Opens a tunnel to the target over a channel that already reaches the proxy. openTunnel picks
 * SOCKS5 or CONNECT by the proxy's kind; the CONNECT side sends one request, then reads the answer
 * through a ResponseHeadScanner until its head ends, and judges the status. Reads go through
 * receiveWithin, and since, bound and stop are handed down unchanged, so the steps of one attempt
 * share a single time budget instead of getting a fresh one each.
 */
#include "net/proxy_tunnel.h"

#include "net/host_address.h"
#include "net/http_response.h"
#include "net/response_head.h"
#include "net/socks_tunnel.h"
#include "platform/sockets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace {

// A CONNECT answer's head is a few lines; a proxy that sends more is not answering.
const std::size_t longestTunnelHead = 16 * 1024;

std::string base64(const std::string& text) {
    // Four characters for each group of three bytes, a partial group included, and one for the NUL
    // that EVP_EncodeBlock writes: 5 bytes of text need 4 * 2 + 1 = 9.
    std::vector<unsigned char> encoded(4 * ((text.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // The returned length leaves out that NUL, so it does not get into the header value.
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

TunnelOutcome httpTunnel(ByteChannel& channel, const RequestTarget& target, const ProxyServer& proxy,
                         const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop) {
    const std::string authority = target.host + ":" + std::to_string(target.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    const std::string credentials = proxyAuthorization(proxy);
    if (!credentials.empty()) request += "Proxy-Authorization: " + credentials + "\r\n";
    request += "\r\n";
    if (channel.send(request.data(), request.size()) != sf::Socket::Done) {
        return {platform::failure("the proxy closed the connection"), 0};
    }
    ResponseHeadScanner scanner;
    std::string head;
    // One byte at a time: no byte of the tunnel's own traffic may be taken as the head's.
    while (scanner.state() == ResponseHeadScanner::State::Reading) {
        char byte = 0;
        std::size_t received = 0;
        platform::Result got = receiveWithin(channel, &byte, 1, received, since, bound, stop);
        if (!got) return {got, 0};
        head.append(&byte, scanner.feed(&byte, 1));
        if (head.size() > longestTunnelHead) return {platform::failure("the proxy's answer to CONNECT has no end"), 0};
    }
    HttpResponse answer;
    answer.parse(head);
    const int status = answer.getStatus();
    if (scanner.state() == ResponseHeadScanner::State::Invalid || status == HttpResponse::InvalidResponse) {
        return {platform::failure("the proxy's answer to CONNECT does not read"), 0};
    }
    // Integer division, so 200 to 299 pass.
    if (status / 100 != 2) {
        std::string why = "the proxy answered CONNECT with status " + std::to_string(status);
        // Only the proxy answers a CONNECT: a 401 (as tinyproxy sends) is its demand for credentials too.
        const bool wantsCredentials = status == 407 || status == 401;
        if (wantsCredentials) why += credentials.empty() ? " (it wants credentials)" : " (it refused the credentials)";
        // A 401 is reported as 407, which leaves the caller one status to test for missing or
        // refused credentials.
        return {platform::failure(why), wantsCredentials ? 407 : status};
    }
    return {platform::success(), status};
}

}  // namespace

platform::Result receiveWithin(ByteChannel& channel, char* buffer, std::size_t size, std::size_t& received,
                                const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop) {
    received = 0;
    for (;;) {
        if (stop && stop->load()) return platform::failure("stopped while opening the tunnel");
        const sf::Time left = bound - since.getElapsedTime();
        // This must come before the receive: sf::SocketSelector, which SocketChannel waits on,
        // takes a zero time as no limit at all.
        if (left <= sf::Time::Zero) {
            return platform::failure("the proxy did not answer within " + std::to_string(bound.asMilliseconds()) + " ms");
        }
        // With a stop flag the wait is cut into slices of connectStopCheckMs, so a stop is noticed
        // before the whole bound has passed.
        const sf::Time wait = stop ? std::min(left, sf::milliseconds(platform::connectStopCheckMs)) : left;
        const bool closed = channel.receive(buffer, size, wait, received);
        // Bytes are looked at before closed, so data that came is not lost to a close. With
        // neither, the slice ran out and the loop tests the flag and the time again.
        if (received > 0) return platform::success();
        if (closed) return platform::failure("the proxy closed the connection");
    }
}

std::string proxyAuthorization(const ProxyServer& proxy) {
    if (proxy.user.empty()) return "";
    return "Basic " + base64(proxy.user + ":" + proxy.password);
}

TunnelOutcome openTunnel(ByteChannel& channel, const RequestTarget& target, const ProxyServer& proxy,
                         const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop) {
    if (proxy.kind == ProxyServer::Kind::Socks5) return socksTunnel(channel, target, proxy, since, bound, stop);
    return httpTunnel(channel, target, proxy, since, bound, stop);
}
