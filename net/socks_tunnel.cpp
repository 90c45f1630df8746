/*
 * Carries out the SOCKS5 exchange in strict turns: logIn settles how to log in, then socksTunnel
 * asks for the target and reads the reply. The proxy's answers have no end mark, so their sizes
 * come from the protocol, and receiveExactly takes just that many bytes through receiveWithin.
 * What follows the reply is then still on the channel for the tunnel's user. Failures come back as
 * a TunnelOutcome with a reason, and with 407 when credentials are the cause.
 */
#include "net/socks_tunnel.h"

#include "net/host_address.h"

#include <string>

namespace {

const unsigned char version = 5;
const unsigned char noLogin = 0, passwordLogin = 2, noneAcceptable = 0xff;
const unsigned char connectCommand = 1;
const unsigned char ipv4Type = 1, nameType = 3, ipv6Type = 4;

platform::Result receiveExactly(ByteChannel& channel, std::string& bytes, std::size_t size, const sf::Clock& since,
                                sf::Time bound, const std::atomic<bool>* stop) {
    bytes.assign(size, '\0');
    // One receive may bring fewer bytes than asked. receiveWithin succeeds only with at least one,
    // so the loop moves on; a size of 0 returns at once.
    for (std::size_t have = 0; have < size;) {
        std::size_t received = 0;
        // Asks for the missing bytes and no more, since bytes beyond them belong to the next
        // answer or to the tunnel.
        platform::Result got = receiveWithin(channel, &bytes[have], size - have, received, since, bound, stop);
        if (!got) return got;
        have += received;
    }
    return platform::success();
}

bool sendAll(ByteChannel& channel, const std::string& bytes) {
    return channel.send(bytes.data(), bytes.size()) == sf::Socket::Done;
}

std::string withLength(const std::string& text) {
    // One byte holds the length, so text may have at most 255 bytes; socksTunnel checks that
    // before this is reached. "bob" becomes the byte 3 and then "bob".
    return static_cast<char>(text.size()) + text;
}

const char* replyReason(unsigned char code) {
    switch (code) {
    case 1: return "a general failure";
    case 2: return "not allowed by its rules";
    case 3: return "the network is unreachable";
    case 4: return "the host is unreachable";
    case 5: return "the connection was refused";
    case 6: return "the time to live expired";
    case 7: return "the command is not supported";
    case 8: return "the address type is not supported";
    default: return "an unknown failure";
    }
}

// The host as the CONNECT request names it: an address literal as its bytes, a name as itself
// for the proxy to resolve.
std::string destination(const RequestTarget& target) {
    const HostAddress host = readHost(target.host);
    std::string bytes;
    if (host.kind == HostAddress::Kind::Address) {
        bytes = static_cast<char>(ipv4Type);
        // The highest byte goes first: 0x7F000001 is sent as 7F 00 00 01.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((host.address >> shift) & 0xff);
    } else if (host.kind == HostAddress::Kind::Ipv6Address) {
        bytes = static_cast<char>(ipv6Type) + std::string(host.ipv6.begin(), host.ipv6.end());
    } else {
        bytes = static_cast<char>(nameType) + withLength(target.host);
    }
    // The port too goes out high byte first: 443 is 0x01BB, sent as 01 BB.
    return bytes + static_cast<char>(target.port >> 8) + static_cast<char>(target.port & 0xff);
}

TunnelOutcome refused(const std::string& why, int status = 0) {
    return {platform::failure(why), status};
}

// The greeting and, when the proxy asks for it, the user name and password.
TunnelOutcome logIn(ByteChannel& channel, const ProxyServer& proxy, const sf::Clock& since, sf::Time bound,
                    const std::atomic<bool>* stop) {
    const bool hasUser = !proxy.user.empty();
    std::string greeting{static_cast<char>(version), 1, static_cast<char>(noLogin)};
    // The second byte counts the methods that follow. Password login is offered only with a user
    // to send, and plain access stays on offer beside it.
    if (hasUser) greeting = {static_cast<char>(version), 2, static_cast<char>(noLogin), static_cast<char>(passwordLogin)};
    if (!sendAll(channel, greeting)) return refused("the proxy closed the connection");
    std::string answer;
    if (platform::Result got = receiveExactly(channel, answer, 2, since, bound, stop); !got) return {got, 0};
    if (static_cast<unsigned char>(answer[0]) != version) return refused("the proxy does not speak SOCKS5");
    const auto method = static_cast<unsigned char>(answer[1]);
    // The proxy may choose this even when a user was offered; the credentials are then not sent.
    if (method == noLogin) return {platform::success(), 0};
    if (method != passwordLogin || !hasUser) {
        // A proxy that accepts none of the offered methods is taken to want credentials as well.
        // The 407 is the status httpTunnel gives for the same case, so callers need not tell the
        // two kinds of proxy apart.
        const bool wantsCredentials = method == passwordLogin || method == noneAcceptable;
        return refused("the SOCKS5 proxy wants a way to log in that was not offered" +
                           std::string(wantsCredentials ? " (it wants credentials)" : ""),
                       wantsCredentials ? 407 : 0);
    }
    // The login message has a version number of its own, 1, in place of the 5 used elsewhere.
    if (!sendAll(channel, std::string(1, 1) + withLength(proxy.user) + withLength(proxy.password))) {
        return refused("the proxy closed the connection");
    }
    if (platform::Result got = receiveExactly(channel, answer, 2, since, bound, stop); !got) return {got, 0};
    // The second byte is the verdict, and anything but 0 is a refusal.
    if (answer[1] != 0) return refused("the SOCKS5 proxy refused the credentials", 407);
    return {platform::success(), 0};
}

}  // namespace

TunnelOutcome socksTunnel(ByteChannel& channel, const RequestTarget& target, const ProxyServer& proxy,
                          const sf::Clock& since, sf::Time bound, const std::atomic<bool>* stop) {
    // Both length checks come before the first send, so an attempt that cannot be encoded fails
    // without a byte going to the proxy.
    if (target.host.size() > 255) return refused("the host name is too long for SOCKS5");
    if (proxy.user.size() > 255 || proxy.password.size() > 255) return refused("the credentials are too long for SOCKS5");
    TunnelOutcome loggedIn = logIn(channel, proxy, since, bound, stop);
    if (!loggedIn.result) return loggedIn;
    // The braces make a string of exactly three bytes, the closing zero included; a C string would
    // lose it.
    const std::string request = std::string{static_cast<char>(version), static_cast<char>(connectCommand), 0} +
                                destination(target);
    if (!sendAll(channel, request)) return refused("the proxy closed the connection");
    std::string reply;
    // These four bytes are version, reply code, a reserved byte and the address type, which
    // decides how much more there is to read.
    if (platform::Result got = receiveExactly(channel, reply, 4, since, bound, stop); !got) return {got, 0};
    if (static_cast<unsigned char>(reply[0]) != version) return refused("the proxy's SOCKS5 reply does not read");
    if (reply[1] != 0) {
        return refused("the SOCKS5 proxy could not connect to " + target.host + ": " +
                       replyReason(static_cast<unsigned char>(reply[1])));
    }
    // The address the proxy connected from follows; the tunnel begins after it.
    std::size_t boundAddress = 0;
    switch (static_cast<unsigned char>(reply[3])) {
    case ipv4Type: boundAddress = 4; break;
    case ipv6Type: boundAddress = 16; break;
    case nameType: {
        std::string length;
        if (platform::Result got = receiveExactly(channel, length, 1, since, bound, stop); !got) return {got, 0};
        // Without the unsigned cast a length of 200 could be negative as a char and turn into a
        // huge size.
        boundAddress = static_cast<unsigned char>(length[0]);
        break;
    }
    default: return refused("the proxy's SOCKS5 reply does not read");
    }
    std::string skipped;
    // The two extra bytes are the port. Nothing uses the address, but it has to be taken off the
    // channel, or it would show up as the first bytes from the origin. A 9-byte name means 11
    // bytes here.
    if (platform::Result got = receiveExactly(channel, skipped, boundAddress + 2, since, bound, stop); !got) return {got, 0};
    // SOCKS5 has no HTTP status, so success carries 0 where CONNECT gives a 2xx; the result tells
    // whether the tunnel is open.
    return {platform::success(), 0};
}
