// TLS 1.2 or 1.3 (OpenSSL's libssl) as a channel over the connection's channel below it.
// OpenSSL never touches a socket: it reads and writes memory buffers, and this class moves
// their bytes through the channel below with its waits, so the HTTP client's bounds (connect,
// receive, floor rate, stop flag) hold over TLS exactly as over plain TCP.
//
// Trust: OpenSSL's default verify paths where they are the system's roots (Linux), the system
// roots the platform layer lists (Windows' "ROOT" store), and the certificates in trustedPem. The chain
// and the host are always verified, the host as readHost reads it: a name against the
// certificate's DNS names, an address literal against its IP addresses; a host that is
// neither, or a check OpenSSL cannot set up, fails the handshake before a byte is sent. No
// setting turns that off.
#pragma once

#include "platform/result.h"
#include "net/byte_channel.h"

#include <SFML/System/Clock.hpp>
#include <SFML/System/Time.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class TlsChannel : public ByteChannel {
public:
    explicit TlsChannel(std::unique_ptr<ByteChannel> below) : m_below(std::move(below)) {}
    ~TlsChannel() override;
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake with the server of host (as the URL wrote it), done by the time connecting
    // (counted by the clock since) has taken bound; a true stop flag ends it early. A failure's
    // reason names why (the certificate verification's own words when the certificate did not
    // verify).
    platform::Result handshake(const std::string& host, const std::string& trustedPem, const sf::Clock& since,
                               sf::Time bound, const std::atomic<bool>* stop);

    // Encrypts all size bytes and sends them; Done, or the failure below.
    sf::Socket::Status send(const char* data, std::size_t size) override;

    // Waits at most wait for bytes and decrypts what it can into buffer. Returns whether the
    // connection has ended (closed by the peer, or broken); received is 0 when nothing came.
    bool receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) override;

private:
    // Tells OpenSSL which host the certificate must name (and the server, by SNI, for a name).
    platform::Result expectHost(const std::string& host);
    bool flush();
    // Moves what the channel below has (waiting at most wait) into OpenSSL's input; false when
    // nothing came.
    bool feed(sf::Time wait);
    platform::Result handshakeFailure(int sslResult) const;

    std::unique_ptr<ByteChannel> m_below;
    SSL* m_ssl = nullptr;
    BIO* m_input = nullptr;   // owned by m_ssl
    BIO* m_output = nullptr;  // owned by m_ssl
    bool m_belowClosed = false;
    std::vector<char> m_belowChunk;  // bytes on their way from below to OpenSSL
};
