// Fetches evenly spread byte ranges of one file, as an incremental update does, and prints the
// connections it opened ("Connected to" lines of the client's log) at the end:
//
//   kelvarin-bench-ranges BASE_URL PORT PATH FILE_SIZE RANGES RANGE_BYTES kept|fresh
//
// kept: one client, whose HTTP/1.1 range requests share a kept connection (the launcher's way);
// fresh: a new client per range, so a connection per range (the way before connections were
// kept). Exits 1 when a range does not arrive whole.
#include "update/range_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT PATH FILE_SIZE RANGES RANGE_BYTES kept|fresh\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    const std::string path = argv[3];
    const std::uint64_t size = std::strtoull(argv[4], nullptr, 10);
    const int ranges = std::atoi(argv[5]);
    const std::uint64_t length = std::strtoull(argv[6], nullptr, 10);
    const bool kept = std::string(argv[7]) == "kept";
    std::unique_ptr<HttpClient> client;
    const std::uint64_t step = size / static_cast<std::uint64_t>(ranges);
    for (int index = 0; index < ranges; ++index) {
        if (!client || !kept) client = std::make_unique<HttpClient>(base, port);
        const ByteRange range{index * step, index * step + length - 1};
        std::string bytes;
        const platform::Result fetched = fetchRangeBytes(*client, path, range, size, bytes);
        if (!fetched || bytes.size() != length) {
            std::fprintf(stderr, "range %d: %s\n", index, fetched.reason.c_str());
            return 1;
        }
    }
    return 0;
}
