#include "update/update_download.h"

#include "install/entry_reader.h"
#include "install/package_check.h"
#include "net/request_path.h"
#include "update/chunk_install.h"
#include "update/mirror_list.h"
#include "update/range_install.h"
#include "update/release_install.h"
#include "update/transfer_retries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// The size query's body read as atoi reads text (leading white space, a sign, digits; 0 when
// there are none), but without atoi's overflow: packages above 2 GiB have sizes too.
long long announcedSize(const std::string& body) {
    return std::strtoll(body.c_str(), nullptr, 10);
}

// Whether text is 32 hex digits (either case): the form of a package's version string.
bool isMd5Hex(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Where the package lies and what it must be.
struct PackageSource {
    bool found = false;
    std::string shownPath;  // as the server or the record wrote it
    std::string path;       // as the request line carries it
    PackageExpectation expected;
};

// The version string is the package's MD5 when it has that form: then it tells whether the
// package that came is the one the check saw (a publish in between changes it).
void expectVersion(PackageSource& source, const std::string& version) {
    if (isMd5Hex(version)) source.expected.md5 = version;
}

// A path that would break the request line names no package the launcher can ask for.
bool encodePath(PackageSource& source, const std::string& path) {
    source.shownPath = path;
    RequestPath encoded = encodeRequestPath(path);
    platform::printReason(encoded.result);
    source.path = encoded.path;
    return encoded.result.ok;
}

PackageSource askServerForPackage(const UpdateServer& server, const std::string& version) {
    PackageSource source;
    HttpResponse fileQuery = askUpdateServer(server, UpdateAction::File);
    if (fileQuery.getStatus() != HttpResponse::Ok || !encodePath(source, answerLine(fileQuery.getBody()))) return source;
    source.expected.announced = announcedSize(answerLine(askUpdateServer(server, UpdateAction::Size).getBody()));
    expectVersion(source, version);
    source.found = true;
    return source;
}

// What the record's files take once unpacked; above what a disk can hold it reads as the most.
long long unpackedSize(const ReleaseRecord& record) {
    std::uint64_t total = 0;
    for (const PackageEntry& entry : record.entries) {
        total += std::min<std::uint64_t>(entry.size, std::numeric_limits<long long>::max() - total);
    }
    return static_cast<long long>(std::min<std::uint64_t>(total, std::numeric_limits<long long>::max()));
}

// The signed record names the package and what it must be.
PackageSource signedPackage(const ReleaseRecord& record) {
    PackageSource source;
    if (!encodePath(source, record.file)) return source;
    source.expected = signedPackageExpectation(record);
    source.found = true;
    return source;
}

platform::Result downloadWholePackage(const UpdatePlan& plan, const UpdateServer& server, const UpdatePlaces& places,
                                      HttpClient& downloadClient, DownloadProgress& progress) {
    const ReleaseRecord* record = plan.release ? &plan.release->record() : nullptr;
    PackageSource source = record ? signedPackage(*record) : askServerForPackage(server, plan.version);
    if (!source.found) return platform::failure("no package path that can be asked for", platform::Failure::Refused);
    progress.showSize(source.expected.announced);
    progress.packageTotal.store(source.expected.announced > 0 ? source.expected.announced : 0);

    std::printf("Success in obtaining file path: %s\n", source.shownPath.c_str());
    // One trailing "/" is dropped again, so the package comes from the queries' host and port.
    downloadClient.setHost(server.baseUrl + "/", server.port);
    downloadClient.setTrustedCertificates(server.trustedCertificates);

    // A failed run records no version, so the next start offers the update again. Without a
    // download folder of the player's own nothing is fetched.
    platform::Result folder = makeDownloadFolder(places);
    if (!folder) return folder;
    const std::string packagePath = places.downloadFolder + "test.zip";
    source.expected.version = plan.version;
    source.expected.origin = server.baseUrl + ":" + std::to_string(server.port) + source.path;
    source.expected.unpackFolder = places.dataFolder;
    platform::Result fetched =
        downloadPackageRetrying(downloadClient, source.path, packagePath, source.expected, progress);
    // Only a signed record names mirrors: its size and SHA-256 judge what they send.
    if (fetched.kind == platform::Failure::Failed && record && !record->mirrors.empty()) {
        fetched = fetchFromMirrors(downloadClient, record->mirrors, source.path, packagePath, source.expected,
                                   progress.received, &progress.stopRequested);
    }
    if (!fetched) return fetched;
    // A package in a form this launcher cannot unpack is refused as such, whether signed or
    // not, before anything of it is unpacked (its directory alone tells).
    platform::Result readable = checkEntryForms(packagePath);
    if (!readable) {
        platform::printReason(readable);
        return readable;
    }
    // A signed package's files are held to the record while they are unpacked: the package is
    // read once after its transfer, and one that is not the signed one installs nothing.
    return installRelease(packagePath, plan.version, plan.release ? &*plan.release : nullptr, places, progress,
                          record ? &record->entries : nullptr);
}

}  // namespace

PackageExpectation signedPackageExpectation(const ReleaseRecord& record) {
    PackageExpectation expected;
    expected.announced = static_cast<long long>(record.size);
    expected.sha256 = record.sha256;
    expected.unpackedSize = unpackedSize(record);
    return expected;
}

platform::Result downloadUpdate(const UpdatePlan& plan, const UpdateServer& server, const UpdatePlaces& places,
                                HttpClient& downloadClient, DownloadProgress& progress) {
    if (plan.source == UpdatePlan::Source::Chunks && plan.release) {
        platform::Result chunked = installChunks(*plan.release, plan.entries, server, places, downloadClient, progress);
        if (chunked || chunked.kind != platform::Failure::Unsupported) return chunked;
        std::printf("Fetching the changed files by range: %s\n", chunked.reason.c_str());
        progress.received.store(0);
    }
    if (plan.source != UpdatePlan::Source::WholePackage && plan.release) {
        platform::Result ranged =
            installEntriesByRange(*plan.release, plan.entries, server, places, downloadClient, progress);
        if (ranged.kind != platform::Failure::Unsupported) return ranged;
        if (progress.stopRequested.load()) return platform::failure("stopped", platform::Failure::Stopped);
        std::printf("Fetching the whole package: %s\n", ranged.reason.c_str());
        progress.stage.store(TransferStage::WholePackage);
        progress.received.store(0);
    }
    return downloadWholePackage(plan, server, places, downloadClient, progress);
}
