// Fetches one file over HTTP/1.0 to disk the way the update worker fetches the package.
//
//   kelvarin-bench-download BASE_URL PORT PATH OUTPUT_FILE [RECORD_FILE PUBLIC_KEY]
//
// With a release record and the public key it is signed with, the record is judged first and
// the download then holds the file to what the record asks, as a signed update does.
// Exits 0 when the file arrived whole (OUTPUT_FILE then holds it), 1 otherwise. For an
// "https://" BASE_URL, KELVARIN_BENCH_TRUSTED_CA may name a PEM file of authorities to trust.
#include "net/http_client.h"
#include "update/package_download.h"
#include "update/release_record.h"
#include "update/update_download.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// The expectation of a signed update, or nothing when the record is not good.
bool signedExpectation(const char* recordFile, const char* publicKey, PackageExpectation& expected) {
    std::ifstream in(recordFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const RecordRules rules{decodePublicKeys(publicKey), "bench", 0, static_cast<std::int64_t>(std::time(nullptr))};
    const RecordJudgement judged = judgeReleaseRecord(text.str(), rules);
    if (judged.verdict != RecordVerdict::Accepted) return false;
    expected = signedPackageExpectation(judged.release->record());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: %s BASE_URL PORT PATH OUTPUT_FILE [RECORD_FILE PUBLIC_KEY]\n", argv[0]);
        return 2;
    }
    PackageExpectation expected;
    if (argc == 7 && !signedExpectation(argv[5], argv[6], expected)) return 1;
    HttpClient client;
    if (const char* caFile = std::getenv("KELVARIN_BENCH_TRUSTED_CA")) {
        std::ifstream in(caFile, std::ios::binary);
        std::stringstream pem;
        pem << in.rdbuf();
        client.setTrustedCertificates(pem.str());
    }
    client.setHost(std::string(argv[1]) + "/", static_cast<unsigned short>(std::atoi(argv[2])));
    std::atomic<std::uint64_t> received{0};
    return downloadPackage(client, argv[3], argv[4], expected, received) .ok ? 0 : 1;
}
