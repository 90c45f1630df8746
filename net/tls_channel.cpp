#include "net/tls_channel.h"

#include "platform/root_certificates.h"
#include "platform/sockets.h"
#include "net/host_address.h"
#include "net/openssl_setup.h"

#include <SFML/System/Clock.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const std::size_t belowChunkSize = 64 * 1024;

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;

// Adds every certificate of a PEM text to the store; text without certificates adds none.
void addPemCertificates(X509_STORE* store, const std::string& pem) {
    if (pem.empty()) return;
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);  // a certificate already there is no fault
        X509_free(certificate);
    }
    BIO_free(input);
    ERR_clear_error();  // the read that found no more certificates
}

Context clientContext(const std::string& trustedPem) {
    setUpOpenSsl();
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context) return context;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (platform::openSslDefaultPathsAreSystemRoots()) SSL_CTX_set_default_verify_paths(context.get());
    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    for (const std::string& der : platform::systemRootCertificates()) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    addPemCertificates(store, trustedPem);
    ERR_clear_error();
    return context;
}

// Loading the trusted roots (the system's bundle holds a few hundred certificates) costs far
// more than a handshake, and every query is a new connection: one context per set of trusted
// certificates serves every later handshake of the process, until what it was made from
// changes: those certificates, or the files OpenSSL's default paths name (SSL_CERT_FILE,
// SSL_CERT_DIR). A context is read-only once made, so handshakes on several threads may share
// it; each SSL holds its own reference.
Context sharedClientContext(const std::string& trustedPem) {
    static std::mutex guard;
    static std::string cachedKey;
    static SSL_CTX* cached = nullptr;
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) + '\n' : std::string("-\n");
    };
    const std::string key = variable("SSL_CERT_FILE") + variable("SSL_CERT_DIR") + trustedPem;
    std::lock_guard<std::mutex> lock(guard);
    if (!cached || cachedKey != key) {
        Context made = clientContext(trustedPem);
        if (!made) return made;
        SSL_CTX_free(cached);
        cached = made.release();
        cachedKey = key;
    }
    SSL_CTX_up_ref(cached);
    return Context(cached);
}

std::string lastOpenSslError() {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason ? reason : "";
}

}  // namespace

TlsChannel::~TlsChannel() {
    SSL_free(m_ssl);
    ERR_clear_error();
}

platform::Result TlsChannel::handshake(const std::string& host, const std::string& trustedPem, const sf::Clock& since,
                                       sf::Time bound, const std::atomic<bool>* stop) {
    Context context = sharedClientContext(trustedPem);
    if (context) m_ssl = SSL_new(context.get());  // holds its own reference to the context
    if (!m_ssl) return platform::failure("TLS could not be set up: " + lastOpenSslError());
    m_input = BIO_new(BIO_s_mem());
    m_output = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(m_input, -1);  // no bytes yet means "wait", not "closed"
    SSL_set_bio(m_ssl, m_input, m_output);
    const platform::Result expected = expectHost(host);
    if (!expected) return expected;
    SSL_set_connect_state(m_ssl);

    const sf::Time stopCheck = sf::milliseconds(platform::connectStopCheckMs);
    for (;;) {
        const int result = SSL_do_handshake(m_ssl);
        if (!flush()) return platform::failure("the server closed the connection during the TLS handshake");
        if (result == 1) return platform::success();
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || m_belowClosed) return handshakeFailure(result);
        const sf::Time left = bound - since.getElapsedTime();
        if (left <= sf::Time::Zero) {
            return platform::failure("no TLS handshake within " + std::to_string(bound.asMilliseconds()) +
                                     " ms of connecting");
        }
        if (stop && stop->load()) return platform::failure("stopped during the TLS handshake");
        feed(stop ? std::min(left, stopCheck) : left);
    }
}

platform::Result TlsChannel::expectHost(const std::string& host) {
    const HostAddress read = readHost(host);
    bool set = false;
    if (read.kind == HostAddress::Kind::Address) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(read.address >> 24),
                                        static_cast<unsigned char>(read.address >> 16),
                                        static_cast<unsigned char>(read.address >> 8),
                                        static_cast<unsigned char>(read.address)};
        set = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(m_ssl), bytes, sizeof bytes) == 1;
    } else if (read.kind == HostAddress::Kind::Ipv6Address) {
        set = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(m_ssl), read.ipv6.data(), read.ipv6.size()) == 1;
    } else if (read.kind == HostAddress::Kind::Name) {
        X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(m_ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = SSL_set_tlsext_host_name(m_ssl, host.c_str()) == 1 && SSL_set1_host(m_ssl, host.c_str()) == 1;
    }
    // Without the check, a certificate for any host would do.
    if (!set) return platform::failure("the certificate cannot be checked against the host \"" + host + "\"");
    return platform::success();
}

platform::Result TlsChannel::handshakeFailure(int sslResult) const {
    const long verified = SSL_get_verify_result(m_ssl);
    if (verified != X509_V_OK) {
        return platform::failure(std::string("the server's certificate did not verify: ") +
                                 X509_verify_cert_error_string(verified));
    }
    std::string reason = lastOpenSslError();
    if (reason.empty() && m_belowClosed) reason = "the server closed the connection";
    if (reason.empty()) reason = "error " + std::to_string(SSL_get_error(m_ssl, sslResult));
    return platform::failure("TLS handshake failed: " + reason);
}

sf::Socket::Status TlsChannel::send(const char* data, std::size_t size) {
    // The output is a memory buffer: the write takes everything at once.
    if (SSL_write(m_ssl, data, static_cast<int>(size)) != static_cast<int>(size)) return sf::Socket::Error;
    return flush() ? sf::Socket::Done : sf::Socket::Disconnected;
}

bool TlsChannel::receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) {
    received = 0;
    bool waited = false;
    for (;;) {
        const int room = static_cast<int>(std::min<std::size_t>(size - received, 1 << 30));
        const int result = SSL_read(m_ssl, buffer + received, room);
        flush();  // a key update may have to answer
        if (result > 0) {
            received += static_cast<std::size_t>(result);
            // One read gives one record: take every whole record already here, as one socket
            // receive would.
            const bool more = SSL_pending(m_ssl) > 0 || BIO_ctrl_pending(m_input) > 0;
            if (received < size && more) continue;
            return false;
        }
        // A record still coming in: the next call waits for the rest.
        if (received > 0) return false;
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || m_belowClosed) return true;
        if (waited) return false;
        waited = true;
        if (!feed(wait)) return false;
    }
}

bool TlsChannel::flush() {
    char chunk[16 * 1024];
    for (int count; (count = BIO_read(m_output, chunk, sizeof chunk)) > 0;) {
        if (m_below->send(chunk, static_cast<std::size_t>(count)) != sf::Socket::Done) return false;
    }
    return true;
}

bool TlsChannel::feed(sf::Time wait) {
    m_belowChunk.resize(belowChunkSize);
    std::size_t count = 0;
    if (m_below->receive(m_belowChunk.data(), m_belowChunk.size(), wait, count)) {
        m_belowClosed = true;
        BIO_set_mem_eof_return(m_input, 0);  // OpenSSL now sees the end of the stream
        return true;
    }
    if (count == 0) return false;
    BIO_write(m_input, m_belowChunk.data(), static_cast<int>(count));
    return true;
}
