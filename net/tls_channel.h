// TLS 1.2 or 1.3 (OpenSSL's libssl) over a connected CountingSocket. OpenSSL never touches the
// socket: it reads and writes memory buffers, and this class moves their bytes with the
// socket's own select-based receive and counting send, so the HTTP client's bounds (connect,
// receive, floor rate, stop flag) hold over TLS exactly as over plain TCP.
//
// Trust: OpenSSL's default verify paths where they are the system's roots (Linux), the system
// roots the platform layer lists (Windows' "ROOT" store), and the certificates in trustedPem. The chain
// and the host name (DNS name, or IP address for an address literal) are always verified; no
// setting turns that off.
#pragma once

#include "platform/result.h"
#include "net/counting_socket.h"

#include <SFML/System/Clock.hpp>
#include <SFML/System/Time.hpp>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class TlsChannel {
public:
    explicit TlsChannel(CountingSocket& socket) : m_socket(socket) {}
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake, done by the time connecting (counted by the clock since) has taken bound;
    // a true stop flag ends it early. A failure's reason
    // names why (the certificate verification's own words when the certificate did not verify).
    platform::Result handshake(const std::string& hostName, const std::string& trustedPem, const sf::Clock& since,
                               sf::Time bound, const std::atomic<bool>* stop);

    // Encrypts all size bytes and sends them; Done, or the socket's failure.
    sf::Socket::Status send(const char* data, std::size_t size);

    // Waits at most wait for bytes and decrypts what it can into buffer. Returns whether the
    // connection has ended (closed by the peer, or broken); received is 0 when nothing came.
    bool receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received);

private:
    bool flush();
    // Moves what the socket has (waiting at most wait) into OpenSSL's input; false when nothing came.
    bool feed(sf::Time wait);
    platform::Result handshakeFailure(int sslResult) const;

    CountingSocket& m_socket;
    SSL* m_ssl = nullptr;
    BIO* m_input = nullptr;   // owned by m_ssl
    BIO* m_output = nullptr;  // owned by m_ssl
    bool m_socketClosed = false;
    std::vector<char> m_socketChunk;  // bytes on their way from the socket to OpenSSL
};
