// The MD5 of a byte stream, fed piece by piece as the package arrives. The update server
// names each package by this digest, so it tells which package actually came.
#pragma once

#include <cstddef>
#include <string>

class PackageDigest {
public:
    PackageDigest();
    ~PackageDigest();
    PackageDigest(const PackageDigest&) = delete;
    PackageDigest& operator=(const PackageDigest&) = delete;

    void add(const char* data, std::size_t size);
    // 32 lower-case hex digits of everything added; empty if the crypto library failed.
    std::string finishHex();

private:
    struct Context;
    Context* m_context;
    bool m_failed = false;
};

// Whether text is 32 hex digits (either case): the form of a package's version string.
bool isMd5Hex(const std::string& text);
