// Runs one signed update the way the worker runs it, into the data folder that XDG_DATA_HOME
// names (downloads into XDG_CACHE_HOME), and prints its wall time.
//
//   kelvarin-bench-update BASE_URL PORT TYPE PUBLIC_KEY RECORD_FILE whole|incremental
//
// "whole" always fetches the whole package; "incremental" takes the worker's path, which
// fetches only the changed entries when a signed release is installed. Prints
// "seconds <wall time>" and the update's log on standard output; exits 0 when it succeeded.
#include "update/release_record.h"
#include "update/update_download.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT TYPE PUBLIC_KEY RECORD_FILE whole|incremental\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[5], std::ios::binary);
    std::stringstream record;
    record << in.rdbuf();
    const std::string text = record.str();
    const std::string version = text.substr(text.find("\nversion=") + 9, 32);
    const UpdateServer server{argv[1], static_cast<unsigned short>(std::atoi(argv[2])), argv[3],
                              decodePublicKeys(argv[4])};
    HttpClient client;
    DownloadProgress progress;
    const bool whole = std::string(argv[6]) == "whole";
    const auto start = std::chrono::steady_clock::now();
    DownloadOutcome outcome = whole ? downloadWholeUpdate(server, version, client, progress, text)
                                    : downloadUpdate(server, version, client, progress, text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("seconds %.3f\nneeded %llu\n", took.count(),
                static_cast<unsigned long long>(progress.packageTotal.load()));
    return outcome.failed ? 1 : 0;
}
