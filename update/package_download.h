// Fetching the update package to disk as it arrives, so memory use does not depend on its size,
// and taking up a download that an earlier run left unfinished.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"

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
    std::string version;      // the version the package is of: a part file is resumed for this one only
    long long unpackedSize = -1;  // bytes its files take unpacked; below 0: taken as twice announced
    std::string unpackFolder;     // where it will be unpacked; empty: that disk is not checked
    bool continuePart = true;     // false: a part left on disk came from elsewhere and is dropped
    std::string origin;           // where the bytes come from; a part is continued only from its own
};


// GETs filePath (HTTP/1.0, sent as it is) through client and streams the body into
// packagePath + ".part", which replaces packagePath only when the package came whole: status
// 200 (or 206 continuing the part), as many bytes as announced (when announced > 0) and as the
// response's content-length (when sent), and the MD5 and SHA-256 expected (when they are) of
// the whole file. A body longer than announced is cut off at once, and so is one that would not
// fit the free space of packagePath's folder or, with no size announced, would pass unsizedLimit.
//
// Before anything is asked for, unpackFolder's disk must have room for the bytes still to fetch
// plus unpackedSize, and packagePath's folder room for the bytes still to fetch: else a DiskFull
// failure and nothing is written. A package cut off by a full disk is DiskFull too.
//
// Resuming: with an announced size and a response carrying a validator (a strong ETag or
// Last-Modified), packagePath + ".resume" records the version, size and validators beside the
// part. A failed, cut or stopped transfer keeps both; the next call for the same version and
// size asks for the rest ("Range: bytes=N-" with If-Range) and appends when the 206 carries the
// same validator and a Content-Range from N to the end of the same total. A 200 starts again
// from byte 0; a 206 that does not continue the part is dropped for one new request without
// Range. A package that came whole with another digest, one longer than it may be, and a part
// without a record are removed: they can never become the package.
//
// stop, when given, ends the transfer within about 200 ms once it is true: Stopped. Any other
// failure is Failed. Success once the package is in place at packagePath.
// bodyReceived follows the package bytes held (a resumed part included), for other threads to
// read. Logs "Download request sent!" before the request, "Resuming the download at byte N of M"
// when a part is taken up, "File saved to: <packagePath>" once the package is in place, and a
// reason line where the run fails or starts again.
//
// connectionLost, when given, tells whether a failure was the connection's: it could not be
// made, or dropped, stalled past the receive bound or fell under the floor rate before the
// package was whole. Trying again may then succeed, from the part when it was kept.
platform::Result downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                               const PackageExpectation& expected, std::atomic<std::uint64_t>& bodyReceived,
                               const std::atomic<bool>* stop = nullptr, bool* connectionLost = nullptr);
