// Times the start-up's queries: COUNT GETs of PATH, each on a new client and connection as the
// version check sends them, and prints the mean seconds per query.
//
//   kelvarin-bench-queries BASE_URL PORT PATH COUNT
//
// For an "https://" BASE_URL, KELVARIN_BENCH_TRUSTED_CA may name a PEM file of authorities to
// trust. Exits 1 when a query is not answered 200.
#include "net/http_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT PATH COUNT\n", argv[0]);
        return 2;
    }
    std::string trusted;
    if (const char* caFile = std::getenv("KELVARIN_BENCH_TRUSTED_CA")) {
        std::ifstream in(caFile, std::ios::binary);
        std::stringstream pem;
        pem << in.rdbuf();
        trusted = pem.str();
    }
    const int count = std::atoi(argv[4]);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        HttpClient client(argv[1], static_cast<unsigned short>(std::atoi(argv[2])));
        if (!trusted.empty()) client.setTrustedCertificates(trusted);
        HttpRequest request(argv[3], HttpRequest::Get);
        if (client.sendRequest(request).getStatus() != HttpResponse::Ok) return 1;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%.6f\n", spent.count() / count);
    return 0;
}
