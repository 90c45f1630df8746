// paced_site.py run as a child process: an update server on loopback that serves the package
// with byte ranges at a rate of its own, cuts its first responses when told, and logs every
// byte it hands to the socket with the time, so a test measures at the server what a launcher
// took (times on the steady clock, as std::chrono::steady_clock reads it here).
#pragma once

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct PacedSiteSettings {
    std::string md5;          // the version the md5 query answers
    std::string path = "/packages/kelvarin.zip";
    std::string file;         // the package's bytes; empty: a made-up pattern of size bytes
    std::uint64_t size = 0;
    double rate = 0;          // bytes per second the server sends at most; 0: as fast as it can
    std::vector<std::uint64_t> cuts;  // the n-th package response closes after cuts[n] body bytes
    bool ranges = true;
};

// One package response as the log tells it.
struct PacedResponse {
    double requested = 0;  // steady-clock seconds
    std::string range;     // the request's Range field, "-" when none
    std::vector<std::pair<double, std::uint64_t>> sends;  // (time, bytes) of each send
    std::string end;       // "whole", "cut", "peer-gone", or empty while it goes on
    std::uint64_t bytes() const;
    double lastSend() const { return sends.empty() ? requested : sends.back().first; }
};

class PacedSite {
public:
    explicit PacedSite(const PacedSiteSettings& settings);
    bool ready() const { return m_port != 0; }
    unsigned short port() const { return m_port; }
    // The package responses so far, in order.
    std::vector<PacedResponse> responses() const;
    // Body bytes sent in (from, to], all responses together.
    std::uint64_t bytesBetween(double from, double to) const;
    // Bytes handed to the site's established connections that no reader has taken yet: the
    // kernel's queues at both ends (the site's send queue, the client's receive queue), read
    // from /proc/net/tcp. The receive buffer grows on its own while a transfer goes on, so
    // what a client read in a span is what was sent less the growth of these queues.
    std::uint64_t bytesQueued() const;

private:
    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_process;
    unsigned short m_port = 0;
};

// Now on the clock the site's log uses.
double steadyNow();

}  // namespace testsupport
