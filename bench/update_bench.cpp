// Runs one signed update the way the worker runs it, into the data folder that XDG_DATA_HOME
// names (downloads into XDG_CACHE_HOME), and prints its wall time.
//
//   kelvarin-bench-update BASE_URL PORT TYPE PUBLIC_KEY RECORD_FILE whole|incremental
//
// "whole" always fetches the whole package; "incremental" takes the worker's path, which
// fetches only the changed entries when a signed release is installed. Prints
// "seconds <wall time>" and the update's log on standard output; exits 0 when it succeeded.
#include "install/data_folder.h"
#include "platform/files.h"
#include "update/release_record.h"
#include "update/update_download.h"
#include "update/update_plan.h"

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
    const std::optional<VerifiedRelease> release = signedRecordOfType(text, server.releaseKeys, server.packageType);
    if (!release) {
        std::fprintf(stderr, "%s is not a release record signed by the key for %s\n", argv[5], argv[3]);
        return 2;
    }
    const UpdatePlaces places{getDataFolder(), platform::downloadFolder()};
    HttpClient client;
    DownloadProgress progress;
    const bool whole = std::string(argv[6]) == "whole";
    const auto start = std::chrono::steady_clock::now();
    const UpdatePlan plan = whole ? wholePackagePlan(version, release) : planUpdate(version, release, server, places);
    platform::Result outcome = downloadUpdate(plan, server, places, client, progress);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("seconds %.3f\nneeded %llu\n", took.count(),
                static_cast<unsigned long long>(progress.packageTotal.load()));
    return outcome.ok ? 0 : 1;
}
