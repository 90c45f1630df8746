/*
 * Wraps an OpenSSL digest context: the constructor starts the chosen hash, update() feeds it, and
 * finishHex() ends it and spells the result as hex. hexDigest() runs these steps for bytes already
 * in memory.
 */
#include "install/digest.h"

#include <openssl/evp.h>

struct Digest::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Digest::Digest(Kind kind) : m_context(std::make_unique<Context>()) {
    EVP_DigestInit_ex(m_context->context, kind == Kind::Sha256 ? EVP_sha256() : EVP_md5(), nullptr);
}

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_context->context, data, size);
}

std::string Digest::finishHex() {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context, hash, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xaf gives 10, then 15, so "af".
        hex += digits[hash[i] >> 4];
        hex += digits[hash[i] & 15];
    }
    return hex;
}

std::string hexDigest(Digest::Kind kind, const std::string& bytes) {
    Digest digest(kind);
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}
