/*
 * Keeps OpenSSL's MD5 context out of the header. The constructor starts the digest, add feeds it
 * and finishHex ends it; they share m_failed, and once that is set add does nothing and finishHex
 * returns an empty string.
 */
#include "update/package_digest.h"

#include <openssl/evp.h>

#include <cctype>

struct PackageDigest::Context {
    EVP_MD_CTX* md = nullptr;
};

PackageDigest::PackageDigest() : m_context(new Context) {
    m_context->md = EVP_MD_CTX_new();
    m_failed = !m_context->md || EVP_DigestInit_ex(m_context->md, EVP_md5(), nullptr) != 1;
}

PackageDigest::~PackageDigest() {
    // OpenSSL accepts null here, so a failed allocation needs no test.
    EVP_MD_CTX_free(m_context->md);
    delete m_context;
}

void PackageDigest::add(const char* data, std::size_t size) {
    if (!m_failed && size > 0) m_failed = EVP_DigestUpdate(m_context->md, data, size) != 1;
}

// A second call returns an empty string.
std::string PackageDigest::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context->md, digest, &length) != 1) return "";
    m_failed = true;  // a context is finished once
    static const char hexDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0xf];
    }
    return hex;
}

bool isMd5Hex(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        // The cast matters: isxdigit is undefined for negative char values other than EOF.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}
