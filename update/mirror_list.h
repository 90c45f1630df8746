// The signed release record's mirrors: other places the same package may be fetched from when
// the first one cannot give it. What is accepted is decided by the record's size and SHA-256,
// wherever the bytes came from.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/package_download.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the package lies on one mirror.
struct MirrorSource {
    std::string baseUrl;   // scheme and host, as HttpClient::setHost takes them
    unsigned short port = 0;
    std::string path;      // the mirror's path, "/" and the package path, as a request line carries it
    std::string url;       // all of it, for the log
};

// The package at <base>/<file>, file being the package path already fit for a request line;
// nothing when base is not an "http://" or "https://" URL without a query.
std::optional<MirrorSource> mirrorSource(const std::string& base, const std::string& file);

// Tries each mirror in order, through client, until one brings the package whole: each one
// tried logs "Trying the mirror <url>", one that does not read logs its reason and is passed
// over. Every try starts from byte 0: a part written from another place is not continued, so
// bytes of two hosts' files are never joined. Succeeds as soon as a mirror gave the package;
// fails at once when a try ends DiskFull or Stopped (a full disk or a stop is not the mirror's
// fault), else Failed once every mirror was tried.
platform::Result fetchFromMirrors(HttpClient& client, const std::vector<std::string>& mirrors, const std::string& file,
                                const std::string& packagePath, PackageExpectation expected,
                                std::atomic<std::uint64_t>& received, const std::atomic<bool>* stop);
