// Fetches evenly spread byte ranges of one file, as an incremental update does, and prints the
// connections it opened ("Connected to" lines of the client's log) at the end:
//
//   kelvarin-bench-ranges BASE_URL PORT PATH FILE_SIZE RANGES RANGE_BYTES ahead|kept|fresh
//
// ahead: one client told the ranges beforehand, so that their requests go out ahead on the kept
// connection (the launcher's way); kept: one client, each HTTP/1.1 range request sent after the
// answer before it, over a kept connection; fresh: a new client per range, so a connection per
// range (the way before connections were kept). For an "https://" BASE_URL,
// KELVARIN_BENCH_TRUSTED_CA may name a PEM file of authorities to trust. Exits 1 when a range
// does not arrive whole.
#include "update/range_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<HttpClient> newClient(const std::string& base, unsigned short port) {
    auto client = std::make_unique<HttpClient>(base, port);
    if (const char* caFile = std::getenv("KELVARIN_BENCH_TRUSTED_CA")) {
        std::ifstream in(caFile, std::ios::binary);
        std::stringstream pem;
        pem << in.rdbuf();
        client->setTrustedCertificates(pem.str());
    }
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT PATH FILE_SIZE RANGES RANGE_BYTES ahead|kept|fresh\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    const std::string path = argv[3];
    const std::uint64_t size = std::strtoull(argv[4], nullptr, 10);
    const int count = std::atoi(argv[5]);
    const std::uint64_t length = std::strtoull(argv[6], nullptr, 10);
    const std::string mode = argv[7];
    const std::uint64_t step = size / static_cast<std::uint64_t>(count);
    std::vector<ByteRange> ranges;
    for (int index = 0; index < count; ++index) ranges.push_back({index * step, index * step + length - 1});
    std::unique_ptr<HttpClient> client;
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        if (!client || mode == "fresh") client = newClient(base, port);
        if (index == 0 && mode == "ahead") announceRanges(*client, path, ranges);
        std::string bytes;
        const platform::Result fetched = fetchRangeBytes(*client, path, ranges[index], size, bytes);
        if (!fetched || bytes.size() != length) {
            std::fprintf(stderr, "range %zu: %s\n", index, fetched.reason.c_str());
            return 1;
        }
    }
    return 0;
}
