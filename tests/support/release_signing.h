// Ed25519 keys and signed release records made by the tests themselves, with OpenSSL, as the
// publisher makes them.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class SigningKey {
public:
    SigningKey();  // a new key pair
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string rawPublicKey() const;  // the 32 bytes the launcher's key list holds
    // "signature=" and the base64 of the signature of signedPart, with its line end.
    std::string signatureLine(const std::string& signedPart) const;

private:
    struct Pair;
    std::unique_ptr<Pair> m_pair;
};

std::string base64(const std::string& bytes);

}  // namespace testsupport
