// Fetches one file over HTTP/1.0 to disk the way the update worker fetches the package.
//
//   kelvarin-bench-download BASE_URL PORT PATH OUTPUT_FILE
//
// Exits 0 when the file arrived whole (OUTPUT_FILE then holds it), 1 otherwise.
#include "update/http_client.h"
#include "update/package_download.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT PATH OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    HttpClient client;
    client.setHost(std::string(argv[1]) + "/", static_cast<unsigned short>(std::atoi(argv[2])));
    std::atomic<std::uint32_t> received{0};
    return downloadPackage(client, argv[3], argv[4], PackageExpectation{}, received) ? 0 : 1;
}
