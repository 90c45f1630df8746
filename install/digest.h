// Hashes of bytes as they pass (SHA-256 for the signed release, MD5 for the version string),
// computed by OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Digest {
public:
    enum class Kind { Sha256, Md5 };

    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(const void* data, std::size_t size);
    // The hash of everything passed so far, as lowercase hex. Ends the digest: call once.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The lowercase hex hash of bytes.
std::string hexDigest(Digest::Kind kind, const std::string& bytes);
