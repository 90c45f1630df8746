#include "update/range_install.h"

#include "install/package_check.h"
#include "net/request_path.h"
#include "platform/files.h"
#include "update/package_ranges.h"
#include "update/range_fetch.h"
#include "update/release_install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace {

// Above this share of the package, one whole download costs less than the ranges.
constexpr std::uint64_t mostNeededPercent = 60;

using platform::Failure;
using platform::Result;

// Ranges cannot serve: the caller fetches the whole package and logs why.
Result wholeDownload(const std::string& reason) {
    return platform::failure(reason, Failure::Unsupported);
}

Result failedRun(const std::string& reason, Failure kind = Failure::Failed) {
    Result failed = platform::failure(reason, kind);
    platform::printReason(failed);
    return failed;
}

// Room each directory record is allowed for its extra fields and comment: far more than zippers
// write (timestamps, Unix ids, zip64 sizes), far less than the 128 KiB the format allows.
constexpr std::uint64_t recordExtraAllowance = 1024;

// The most bytes an honest central directory of the release's package takes: a record for each
// listed file and for each folder along their names, with room to spare. The server's end
// records are not signed; a claim above this is neither fetched nor held in memory.
std::uint64_t directoryBound(const ReleaseRecord& record) {
    std::set<std::string> folders;
    std::uint64_t bound = 0;
    for (const PackageEntry& entry : record.entries) {
        bound += zipRecordHeaderSize + entry.name.size() + recordExtraAllowance;
        for (std::size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
            if (folders.insert(entry.name.substr(0, slash + 1)).second) {
                bound += zipRecordHeaderSize + slash + 1 + recordExtraAllowance;
            }
        }
    }
    return bound;
}

// One installation of chosen entries by ranges.
class RangeInstall {
public:
    RangeInstall(const VerifiedRelease& release, const std::string& path, const UpdatePlaces& places,
                 HttpClient& client, DownloadProgress& progress)
        : m_release(release), m_record(release.record()), m_path(path), m_places(places), m_client(client),
          m_progress(progress) {}

    Result run(const std::vector<std::string>& neededNames);

private:
    std::optional<Result> readDirectory();
    std::optional<Result> choose(const std::vector<std::string>& neededNames);
    std::optional<Result> checkRecords() const;
    std::optional<Result> checkRoom(std::uint64_t toFetch);
    Result fetchEntries(const std::string& archivePath);
    Result install(const std::string& archivePath);
    std::optional<Result> judge(const Result& fetched);

    const VerifiedRelease& m_release;
    const ReleaseRecord& m_record;
    const std::string m_path;
    const UpdatePlaces& m_places;
    HttpClient& m_client;
    DownloadProgress& m_progress;

    std::uint64_t m_directoryBytes = 0;  // fetched for the end records and the directory
    std::vector<DirectoryEntry> m_entries;
    std::vector<const DirectoryEntry*> m_chosen;          // by offset
    std::vector<const DirectoryEntry*> m_directoryOrder;  // as the package's directory lists them
    std::vector<PackageEntry> m_listed;                   // the record's lines of the chosen entries
    std::vector<ByteRange> m_ranges;
};

// A range the server does not serve as asked tells whether ranges can serve at all.
std::optional<Result> RangeInstall::judge(const Result& fetched) {
    if (fetched) return std::nullopt;
    if (fetched.kind == Failure::Unsupported) return fetched;
    if (m_client.wasStopped()) return failedRun("stopped while fetching the package's entries", Failure::Stopped);
    return failedRun(fetched.reason, fetched.kind);
}

std::optional<Result> RangeInstall::readDirectory() {
    const std::uint64_t size = m_record.size;
    if (size == 0) return wholeDownload("the record names an empty package");
    const ByteRange tailRange{size > zipTailSize ? size - zipTailSize : 0, size - 1};
    std::string tail;
    if (std::optional<Result> stop = judge(fetchRangeBytes(m_client, m_path, tailRange, size, tail))) return stop;
    m_directoryBytes = tail.size();
    std::string reason;
    std::optional<ZipDirectoryPlace> directory = findZipDirectory(tail, size, reason);
    if (!directory) return wholeDownload(reason);
    const std::uint64_t bound = directoryBound(m_record);
    if (directory->size > bound) {
        return wholeDownload("the central directory claims " + std::to_string(directory->size) +
                             " bytes, more than the release's files take (" + std::to_string(bound) + ")");
    }
    // A directory that alone passes the share worth fetching is not held in memory either.
    if (directory->size * 100 > size * mostNeededPercent) {
        return wholeDownload("the central directory takes " + std::to_string(directory->size) + " of the package's " +
                             std::to_string(size) + " bytes");
    }
    std::string bytes;
    if (directory->offset >= tailRange.first) {
        bytes = tail.substr(directory->offset - tailRange.first, directory->size);
    } else if (directory->size > 0) {
        const ByteRange range{directory->offset, directory->offset + directory->size - 1};
        if (std::optional<Result> stop = judge(fetchRangeBytes(m_client, m_path, range, size, bytes))) return stop;
        m_directoryBytes += bytes.size();
    }
    std::optional<std::vector<DirectoryEntry>> entries = readCentralDirectory(bytes, *directory, reason);
    if (!entries) return wholeDownload(reason);
    m_entries = std::move(*entries);
    return std::nullopt;
}

// Each needed name must be one of the record's entries and of the package's directory, once.
std::optional<Result> RangeInstall::choose(const std::vector<std::string>& neededNames) {
    std::map<std::string, const PackageEntry*> recorded;
    for (const PackageEntry& entry : m_record.entries) recorded[entry.name] = &entry;
    std::map<std::string, const DirectoryEntry*> stored;
    for (const DirectoryEntry& entry : m_entries) {
        if (!stored.emplace(entry.name, &entry).second) return wholeDownload("the package holds " + entry.name + " twice");
    }
    std::map<std::string, bool> needed;
    for (const std::string& name : neededNames) {
        auto listed = recorded.find(name);
        if (listed == recorded.end()) return failedRun(name + " is not a file of the release");
        if (!stored.count(name)) return wholeDownload("the package lacks " + name);
        if (needed.emplace(name, true).second) m_listed.push_back(*listed->second);
    }
    for (const DirectoryEntry& entry : m_entries) {
        if (needed.count(entry.name)) m_directoryOrder.push_back(&entry);
    }
    if (std::optional<Result> stop = checkRecords()) return stop;
    m_chosen = m_directoryOrder;
    std::sort(m_chosen.begin(), m_chosen.end(),
              [](const DirectoryEntry* a, const DirectoryEntry* b) { return a->offset < b->offset; });
    m_ranges = mergedRanges(m_chosen);
    std::uint64_t toFetch = 0;
    for (const ByteRange& range : m_ranges) toFetch += range.size();
    if ((toFetch + m_directoryBytes) * 100 > m_record.size * mostNeededPercent) {
        return wholeDownload("the needed entries take " + std::to_string(toFetch) + " of the package's " +
                             std::to_string(m_record.size) + " bytes");
    }
    return checkRoom(toFetch);
}

// The server's directory records are not signed, and the extraction makes of an entry what its
// record says, whatever content checked out: each needed entry must be the file the release
// lists (no folder, no link, its size and mode) before anything of it is fetched.
std::optional<Result> RangeInstall::checkRecords() const {
    std::map<std::string, const PackageEntry*> listed;
    for (const PackageEntry& entry : m_listed) listed[entry.name] = &entry;
    for (const DirectoryEntry* entry : m_directoryOrder) {
        const std::string mismatch = listedFileMismatch(*entry, *listed.at(entry->name));
        if (!mismatch.empty()) {
            return failedRun("the package's directory does not describe " + entry->name + " as signed: " + mismatch);
        }
    }
    return std::nullopt;
}

// The fetched entries lie in the download folder and again, unpacked, in the data folder.
std::optional<Result> RangeInstall::checkRoom(std::uint64_t toFetch) {
    std::uint64_t unpacked = 0;
    for (const PackageEntry& entry : m_listed) unpacked += entry.size;
    Result folder = makeDownloadFolder(m_places);
    if (!folder) return folder;
    const long long downloadRoom = platform::availableSpace(m_places.downloadFolder);
    const long long dataRoom = platform::availableSpace(m_places.dataFolder);
    if ((downloadRoom >= 0 && toFetch > static_cast<std::uint64_t>(downloadRoom)) ||
        (dataRoom >= 0 && toFetch + unpacked > static_cast<std::uint64_t>(dataRoom))) {
        return failedRun("the entries need " + std::to_string(toFetch) + " bytes to fetch and " +
                             std::to_string(unpacked) + " to unpack; the disks have room for " +
                             std::to_string(downloadRoom) + " and " + std::to_string(dataRoom),
                         Failure::DiskFull);
    }
    m_progress.showSize(m_directoryBytes + toFetch);
    m_progress.packageTotal.store(m_directoryBytes + toFetch);
    m_progress.received.store(m_directoryBytes);
    return std::nullopt;
}

Result RangeInstall::fetchEntries(const std::string& archivePath) {
    std::FILE* file = platform::createNewFile(archivePath);
    if (!file) {
        Result made = platform::lastSystemError();
        return failedRun("cannot make " + archivePath + ": " + made.reason, made.kind);
    }
    SubsetArchiveWriter writer(file, m_chosen);
    Result written;  // the first failed write, taken while its error is the last one
    announceRanges(m_client, m_path, m_ranges);
    for (const ByteRange& range : m_ranges) {
        Result fetched = fetchRange(m_client, m_path, range, m_record.size,
                                    [&](std::uint64_t at, const char* data, std::size_t size) {
                                        if (!writer.put(at, data, size)) written = platform::lastSystemError();
                                        m_progress.received.fetch_add(size);
                                        return written.ok;
                                    });
        if (!written) break;
        if (std::optional<Result> stop = judge(fetched)) {
            std::fclose(file);
            return *stop;
        }
    }
    if (written) written = writer.finish(m_directoryOrder);
    if (std::fclose(file) != 0 && written) written = platform::lastSystemError();
    if (!written) return failedRun("cannot write the fetched entries: " + written.reason, written.kind);
    return install(archivePath);
}

// The assembled entries must be the record's before anything of them is unpacked.
Result RangeInstall::install(const std::string& archivePath) {
    platform::Result checked = checkPackageEntries(archivePath, m_listed);
    if (!checked) return wholeDownload("the fetched entries are not the signed ones: " + checked.reason);
    return installRelease(archivePath, m_record.version, &m_release, m_places, m_progress);
}

// The records are written by the install's switch, which needs one entry at least: with none
// needed, the smallest is fetched again (and checked, so it changes nothing).
std::vector<std::string> atLeastOneEntry(const ReleaseRecord& record, std::vector<std::string> names) {
    if (!names.empty() || record.entries.empty()) return names;
    auto smallest = std::min_element(record.entries.begin(), record.entries.end(),
                                     [](const PackageEntry& a, const PackageEntry& b) { return a.size < b.size; });
    return {smallest->name};
}

Result RangeInstall::run(const std::vector<std::string>& neededNames) {
    const std::vector<std::string> names = atLeastOneEntry(m_record, neededNames);
    std::printf("Fetching %llu files by range from: %s\n", static_cast<unsigned long long>(names.size()),
                m_record.file.c_str());
    if (std::optional<Result> stop = readDirectory()) return *stop;
    if (std::optional<Result> stop = choose(names)) return *stop;
    const std::string archivePath = m_places.downloadFolder + "entries.zip";
    Result result = fetchEntries(archivePath);
    // The assembled entries are of no use after the install, whether it worked or not.
    (void)platform::removeFile(archivePath);
    return result;
}

}  // namespace

Result installEntriesByRange(const VerifiedRelease& release, const std::vector<std::string>& neededNames,
                             const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                             DownloadProgress& progress) {
    RequestPath path = encodeRequestPath(release.record().file);
    platform::printReason(path.result);
    if (!path.result) return platform::failure(path.result.reason, Failure::Refused);

    // One trailing "/" is dropped again, so the package comes from the queries' host and port.
    client.setHost(server.baseUrl + "/", server.port);
    client.setTrustedCertificates(server.trustedCertificates);
    client.setStopFlag(&progress.stopRequested);
    Result result = RangeInstall(release, path.path, places, client, progress).run(neededNames);
    client.setStopFlag(nullptr);
    return result;
}
