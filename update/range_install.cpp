#include "update/range_install.h"

#include "install/data_folder.h"
#include "install/package_check.h"
#include "platform/files.h"
#include "platform/result.h"
#include "update/package_ranges.h"
#include "update/range_fetch.h"
#include "update/release_record.h"
#include "net/request_path.h"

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

enum class RangeStep { Done, WholeDownload };

struct RangeRun {
    RangeStep step = RangeStep::Done;
    DownloadOutcome outcome;
    std::string reason;  // why the whole package is needed
};

RangeRun wholeDownload(std::string reason) {
    return {RangeStep::WholeDownload, {}, std::move(reason)};
}

RangeRun failedRun(const std::string& reason, const std::string& failMessage = "") {
    platform::printReason(platform::failure(reason));
    return {RangeStep::Done, {true, "", failMessage}, ""};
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

std::int32_t displayedSize(std::uint64_t size) {
    return size <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(size)
                                                                                        : 0;
}

// One installation of chosen entries by ranges.
class RangeInstall {
public:
    RangeInstall(const ReleaseRecord& record, const std::string& recordText, const std::string& path, HttpClient& client,
                 DownloadProgress& progress)
        : m_record(record), m_recordText(recordText), m_path(path), m_client(client), m_progress(progress) {}

    RangeRun run(const std::vector<std::string>& neededNames);

private:
    std::optional<RangeRun> readDirectory();
    std::optional<RangeRun> choose(const std::vector<std::string>& neededNames);
    std::optional<RangeRun> checkRecords() const;
    std::optional<RangeRun> checkRoom(std::uint64_t toFetch);
    RangeRun fetchEntries(const std::string& archivePath);
    RangeRun install(const std::string& archivePath);
    std::optional<RangeRun> judge(const RangeResult& fetched);

    const ReleaseRecord& m_record;
    const std::string& m_recordText;
    const std::string m_path;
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
std::optional<RangeRun> RangeInstall::judge(const RangeResult& fetched) {
    switch (fetched.answer) {
    case RangeAnswer::Taken: return std::nullopt;
    case RangeAnswer::WholeSent:
    case RangeAnswer::SizeDiffers: return wholeDownload(fetched.reason);
    case RangeAnswer::Failed: break;
    }
    if (m_client.wasStopped()) return failedRun("stopped while fetching the package's entries");
    return failedRun(fetched.reason);
}

std::optional<RangeRun> RangeInstall::readDirectory() {
    const std::uint64_t size = m_record.size;
    if (size == 0) return wholeDownload("the record names an empty package");
    const ByteRange tailRange{size > zipTailSize ? size - zipTailSize : 0, size - 1};
    std::string tail;
    if (std::optional<RangeRun> stop = judge(fetchRangeBytes(m_client, m_path, tailRange, size, tail))) return stop;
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
        if (std::optional<RangeRun> stop = judge(fetchRangeBytes(m_client, m_path, range, size, bytes))) return stop;
        m_directoryBytes += bytes.size();
    }
    std::optional<std::vector<DirectoryEntry>> entries = readCentralDirectory(bytes, *directory, reason);
    if (!entries) return wholeDownload(reason);
    m_entries = std::move(*entries);
    return std::nullopt;
}

// Each needed name must be one of the record's entries and of the package's directory, once.
std::optional<RangeRun> RangeInstall::choose(const std::vector<std::string>& neededNames) {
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
    if (std::optional<RangeRun> stop = checkRecords()) return stop;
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
std::optional<RangeRun> RangeInstall::checkRecords() const {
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
std::optional<RangeRun> RangeInstall::checkRoom(std::uint64_t toFetch) {
    std::uint64_t unpacked = 0;
    for (const PackageEntry& entry : m_listed) unpacked += entry.size;
    const long long downloadRoom = platform::availableSpace(getTempFolder());
    const long long dataRoom = platform::availableSpace(getDataFolder());
    if ((downloadRoom >= 0 && toFetch > static_cast<std::uint64_t>(downloadRoom)) ||
        (dataRoom >= 0 && toFetch + unpacked > static_cast<std::uint64_t>(dataRoom))) {
        return failedRun("the entries need " + std::to_string(toFetch) + " bytes to fetch and " +
                             std::to_string(unpacked) + " to unpack; the disks have room for " +
                             std::to_string(downloadRoom) + " and " + std::to_string(dataRoom),
                         "DISK FULL");
    }
    m_progress.packageSize.store(displayedSize(m_directoryBytes + toFetch));
    m_progress.packageTotal.store(m_directoryBytes + toFetch);
    m_progress.received.store(m_directoryBytes);
    return std::nullopt;
}

RangeRun RangeInstall::fetchEntries(const std::string& archivePath) {
    std::FILE* file = platform::createNewFile(archivePath);
    if (!file) return failedRun("cannot make " + archivePath + ": " + platform::lastSystemError().reason);
    SubsetArchiveWriter writer(file, m_chosen);
    bool writeFailed = false;
    for (const ByteRange& range : m_ranges) {
        RangeResult fetched = fetchRange(m_client, m_path, range, m_record.size,
                                         [&](std::uint64_t at, const char* data, std::size_t size) {
                                             writeFailed = !writer.put(at, data, size);
                                             m_progress.received.fetch_add(size);
                                             return !writeFailed;
                                         });
        if (writeFailed) break;
        if (std::optional<RangeRun> stop = judge(fetched)) {
            std::fclose(file);
            return *stop;
        }
    }
    platform::Result written = writeFailed ? platform::lastSystemError() : writer.finish(m_directoryOrder);
    const bool diskFull = platform::lastErrorWasDiskFull();
    if (std::fclose(file) != 0 && written) written = platform::lastSystemError();
    if (!written) return failedRun("cannot write the fetched entries: " + written.reason, diskFull ? "DISK FULL" : "");
    return install(archivePath);
}

// The assembled entries must be the record's before anything of them is unpacked.
RangeRun RangeInstall::install(const std::string& archivePath) {
    platform::Result checked = checkPackageEntries(archivePath, m_listed);
    if (!checked) return wholeDownload("the fetched entries are not the signed ones: " + checked.reason);
    return {RangeStep::Done, installReleasePackage(archivePath, m_record.version, m_recordText, m_progress), ""};
}

// The records are written by the install's switch, which needs one entry at least: with none
// needed, the smallest is fetched again (and checked, so it changes nothing).
std::vector<std::string> atLeastOneEntry(const ReleaseRecord& record, std::vector<std::string> names) {
    if (!names.empty() || record.entries.empty()) return names;
    auto smallest = std::min_element(record.entries.begin(), record.entries.end(),
                                     [](const PackageEntry& a, const PackageEntry& b) { return a.size < b.size; });
    return {smallest->name};
}

RangeRun RangeInstall::run(const std::vector<std::string>& neededNames) {
    const std::vector<std::string> names = atLeastOneEntry(m_record, neededNames);
    std::printf("Fetching %llu files by range from: %s\n", static_cast<unsigned long long>(names.size()),
                m_record.file.c_str());
    if (std::optional<RangeRun> stop = readDirectory()) return *stop;
    if (std::optional<RangeRun> stop = choose(names)) return *stop;
    const std::string archivePath = getTempFolder() + "entries.zip";
    RangeRun result = fetchEntries(archivePath);
    platform::removeFile(archivePath);
    return result;
}

}  // namespace

DownloadOutcome installEntriesByRange(const UpdateServer& server, const std::string& recordText,
                                      const std::vector<std::string>& neededNames, HttpClient& client,
                                      DownloadProgress& progress) {
    std::optional<ReleaseRecord> record = parseReleaseRecord(recordText);
    if (!record) return {true, "URL ERROR", ""};
    RequestPath path = encodeRequestPath(record->file);
    platform::printReason(path.result);
    if (!path.result) return {true, "URL ERROR", ""};

    // One trailing "/" is dropped again, so the package comes from the queries' host and port.
    client.setHost(server.baseUrl + "/", server.port);
    client.setTrustedCertificates(server.trustedCertificates);
    client.setStopFlag(&progress.stopRequested);
    RangeRun run = RangeInstall(*record, recordText, path.path, client, progress).run(neededNames);
    client.setStopFlag(nullptr);
    if (run.step == RangeStep::Done) return run.outcome;
    if (progress.stopRequested.load()) return {true, "", ""};
    std::printf("Fetching the whole package: %s\n", run.reason.c_str());
    progress.received.store(0);
    return downloadWholeUpdate(server, record->version, client, progress, recordText);
}
