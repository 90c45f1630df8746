// Fetching the update package to disk as it arrives, so memory use does not depend on its size.
#pragma once

#include "update/http_client.h"

#include <atomic>
#include <cstdint>
#include <string>

// Most bytes a package may have when the server did not say its size: the build setting.
std::uint64_t defaultUnsizedPackageLimit();

// What the worker knows of the package before it asks for it.
struct PackageExpectation {
    long long announced = 0;  // the size query's answer; 0 or less: not known
    std::string md5;          // 32 hex digits the package's MD5 must be; empty: not checked
    std::string sha256;       // lowercase hex the package's SHA-256 must be; empty: not checked
    std::uint64_t unsizedLimit = defaultUnsizedPackageLimit();  // most bytes when announced is not known
};

// GETs filePath (HTTP/1.0, sent as it is) through client and streams the body into
// packagePath + ".part", which replaces packagePath only when the package came whole: status
// 200, as many body bytes as announced (when announced > 0) and as the response's
// content-length (when sent), and the MD5 and SHA-256 expected (when they are). A body longer than announced
// is cut off at once, and so is one that would not fit the free space of packagePath's folder
// or, with no size announced, would pass unsizedLimit. On failure the part file is removed and
// an earlier file at packagePath stays as it was. bodyReceived follows the body bytes received
// (from 0), for other threads to read. Logs "Download request sent!" before the
// request, "File saved to: <packagePath>" once the package is in place, and a reason line for
// a package cut off by a limit or with another digest.
bool downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                     const PackageExpectation& expected, std::atomic<std::uint64_t>& bodyReceived);
