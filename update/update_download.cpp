#include "update/update_download.h"

#include "install/data_folder.h"
#include "install/package_check.h"
#include "install/staged_install.h"
#include "platform/files.h"
#include "platform/result.h"
#include "net/http_client.h"
#include "update/incremental_update.h"
#include "update/installed_release.h"
#include "update/mirror_list.h"
#include "update/package_download.h"
#include "update/range_install.h"
#include "update/release_record.h"
#include "net/request_path.h"
#include "update/update_query.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The size query's body read as atoi reads text (leading white space, a sign, digits; 0 when
// there are none), but without atoi's overflow: packages above 2 GiB have sizes too.
long long announcedSize(const std::string& body) {
    return std::strtoll(body.c_str(), nullptr, 10);
}

// What the screens divide by. A size that does not fit shows as 0 (no percentage).
std::int32_t displayedSize(long long size) {
    using Limits = std::numeric_limits<std::int32_t>;
    return size >= Limits::min() && size <= Limits::max() ? static_cast<std::int32_t>(size) : 0;
}

// The version record is written last, in one step, by the install's switch: a record that
// cannot be written undoes the switch and fails the run, so the next start offers the update
// again. The install logs the reason.
InstallEvents versionRecordLog(const std::string& version, DownloadProgress& progress) {
    InstallEvents events;
    events.switching = [&progress] { progress.phase.store(UpdatePhase::Switching); };
    events.writingFinalFile = [version](const std::string& name) {
        if (name != versionRecordName) return;
        const std::string path = getDataFolder() + versionRecordName;
        std::printf("Attempting to write MD5 hash: %s to file: %s\n", version.c_str(), path.c_str());
    };
    events.wroteFinalFile = [version](const std::string& name, const platform::Result& written) {
        if (name != versionRecordName) return;
        if (written) {
            std::printf("MD5 hash is: %s\n", version.c_str());
        } else {
            std::printf("\tAttempt failed.\n");
        }
    };
    return events;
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
    if (fileQuery.getStatus() != HttpResponse::Ok || !encodePath(source, fileQuery.getBody())) return source;
    source.expected.announced = announcedSize(askUpdateServer(server, UpdateAction::Size).getBody());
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

// Every file of a signed package against the record, before anything is unpacked.
bool matchesRecord(const std::string& packagePath, const ReleaseRecord& record) {
    platform::Result checked = checkPackageEntries(packagePath, record.entries);
    platform::printReason(checked);
    return checked.ok;
}

// Unpacks the package into the data folder and writes its records: the signed release record
// (the serial that the next check holds offered records to) as release.txt, then version.md5.
DownloadOutcome install(const std::string& packagePath, const std::string& version, const std::string& releaseRecord,
                        DownloadProgress& progress) {
    progress.phase.store(UpdatePhase::Unpacking);
    std::vector<FinalFile> records;
    if (!releaseRecord.empty()) records.push_back({installedRecordName, releaseRecord});
    records.push_back({versionRecordName, version});
    InstallResult installed = installPackage(packagePath, getDataFolder(), records, versionRecordLog(version, progress));
    if (installed.ok) return {false, "", ""};
    return {true, "", installed.diskFull ? "DISK FULL" : ""};
}

}  // namespace

PackageExpectation signedPackageExpectation(const ReleaseRecord& record) {
    PackageExpectation expected;
    expected.announced = static_cast<long long>(record.size);
    expected.sha256 = record.sha256;
    expected.unpackedSize = unpackedSize(record);
    return expected;
}

void DownloadProgress::reset() {
    packageSize.store(0);
    packageTotal.store(0);
    received.store(0);
    phase.store(UpdatePhase::Downloading);
    stopRequested.store(false);
}

DownloadOutcome downloadUpdate(const UpdateServer& server, const std::string& version, HttpClient& downloadClient,
                               DownloadProgress& progress, const std::string& releaseRecord) {
    if (!releaseRecord.empty()) {
        std::optional<std::vector<std::string>> changed = changedEntries(server, releaseRecord, getDataFolder());
        if (changed) return installEntriesByRange(server, releaseRecord, *changed, downloadClient, progress);
    }
    return downloadWholeUpdate(server, version, downloadClient, progress, releaseRecord);
}

DownloadOutcome downloadWholeUpdate(const UpdateServer& server, const std::string& version,
                                    HttpClient& downloadClient, DownloadProgress& progress,
                                    const std::string& releaseRecord) {
    std::optional<ReleaseRecord> record;
    if (!releaseRecord.empty()) record = parseReleaseRecord(releaseRecord);
    if (!releaseRecord.empty() && !record) return {true, "URL ERROR", ""};
    PackageSource source = record ? signedPackage(*record) : askServerForPackage(server, version);
    if (!source.found) return {true, "URL ERROR", ""};
    progress.packageSize.store(displayedSize(source.expected.announced));
    progress.packageTotal.store(source.expected.announced > 0 ? source.expected.announced : 0);

    std::printf("Success in obtaining file path: %s\n", source.shownPath.c_str());
    // One trailing "/" is dropped again, so the package comes from the queries' host and port.
    downloadClient.setHost(server.baseUrl + "/", server.port);
    downloadClient.setTrustedCertificates(server.trustedCertificates);

    // A failed run records no version, so the next start offers the update again. Without a
    // download folder of the player's own nothing is fetched (getTempFolder logged why).
    const std::string downloads = getTempFolder();
    if (downloads.empty()) return {true, "", ""};
    const std::string packagePath = downloads + "test.zip";
    source.expected.version = version;
    source.expected.unpackFolder = getDataFolder();
    PackageOutcome fetched = downloadPackage(downloadClient, source.path, packagePath, source.expected,
                                             progress.received, &progress.stopRequested);
    // Only a signed record names mirrors: its size and SHA-256 judge what they send.
    if (fetched == PackageOutcome::Failed && record && !record->mirrors.empty()) {
        fetched = fetchFromMirrors(downloadClient, record->mirrors, source.path, packagePath, source.expected,
                                   progress.received, &progress.stopRequested);
    }
    if (fetched == PackageOutcome::DiskFull) return {true, "", "DISK FULL"};
    if (fetched != PackageOutcome::Saved || (record && !matchesRecord(packagePath, *record))) return {true, "", ""};
    return install(packagePath, version, record ? releaseRecord : std::string(), progress);
}

DownloadOutcome installReleasePackage(const std::string& packagePath, const std::string& version,
                                      const std::string& releaseRecord, DownloadProgress& progress) {
    return install(packagePath, version, releaseRecord, progress);
}
