/*
 * Makes a fresh Ed25519 key pair for each SigningKey and signs text with it, giving the raw public
 * key and a signature line in base64. The private key never leaves the object, so a signature can
 * be checked only against the public key of the same object.
 */
#include "tests/support/release_signing.h"

#include <openssl/evp.h>

namespace testsupport {

struct SigningKey::Pair {
    EVP_PKEY* key = nullptr;
    ~Pair() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey() : m_pair(std::make_unique<Pair>()) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &m_pair->key);
    EVP_PKEY_CTX_free(context);
}

// Defined here because the unique_ptr can delete Pair only where its definition is known.
SigningKey::~SigningKey() = default;

std::string SigningKey::rawPublicKey() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(m_pair->key, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

std::string SigningKey::signatureLine(const std::string& signedPart) const {
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest stays null because Ed25519 does its own hashing; the whole message is then signed
    // in one call.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_pair->key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
    EVP_MD_CTX_free(context);
    return "signature=" + base64(signature) + "\n";
}

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the terminating zero
    // EVP_EncodeBlock writes: 64 bytes need 88 + 1. The resize below drops the zero.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace testsupport
