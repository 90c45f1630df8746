/*
 * Compares two signed records entry by entry and lists the names whose files must be fetched.
 * Entries are read only after both records have passed the same signature and type check; on disk
 * a file is judged by its size alone, without hashing its contents.
 */
#include "update/incremental_update.h"

#include "platform/files.h"
#include "update/installed_release.h"
#include "update/release_record.h"

#include <cstdio>
#include <map>

std::optional<std::vector<std::string>> changedEntries(const UpdateServer& server, const std::string& offeredRecord,
                                                       const std::string& dataFolder) {
    std::optional<ReleaseRecord> offered = signedRecordOfType(offeredRecord, server.releaseKeys, server.packageType);
    std::optional<ReleaseRecord> installed = signedRecordOfType(
        platform::readWholeFile(dataFolder + installedRecordName), server.releaseKeys, server.packageType);
    if (!offered || !installed) return std::nullopt;
    // The map points into the entries of installed, which must outlive it and stay unchanged.
    std::map<std::string, const PackageEntry*> installedEntries;
    for (const PackageEntry& entry : installed->entries) installedEntries[entry.name] = &entry;
    std::vector<std::string> needed;
    for (const PackageEntry& entry : offered->entries) {
        auto before = installedEntries.find(entry.name);
        // With equal hashes and modes, an entry of 10 bytes whose file has 9 is still fetched.
        const bool kept = before != installedEntries.end() && before->second->sha256 == entry.sha256 &&
                          before->second->mode == entry.mode &&
                          platform::regularFileSize(dataFolder + entry.name) == static_cast<long long>(entry.size);
        if (!kept) needed.push_back(entry.name);
    }
    return needed;
}
