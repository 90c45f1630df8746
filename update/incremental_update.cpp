#include "update/incremental_update.h"

#include "platform/files.h"
#include "update/release_record.h"

#include <cstdio>
#include <map>

namespace {

// A record is good here when a key signed it for this package type. Serial and expiry held it
// when it was offered; an installed record is past that check and may have expired since.
bool signedAndGood(const UpdateServer& server, const std::string& text, ReleaseRecord& record) {
    const RecordRules rules{server.releaseKeys, server.packageType, 0, 0};
    return !server.releaseKeys.empty() && judgeReleaseRecord(text, rules, record) == RecordVerdict::Accepted;
}

}  // namespace

std::optional<std::vector<std::string>> changedEntries(const UpdateServer& server, const std::string& offeredRecord,
                                                       const std::string& dataFolder) {
    ReleaseRecord offered, installed;
    if (!signedAndGood(server, offeredRecord, offered)) return std::nullopt;
    if (!signedAndGood(server, platform::readWholeFile(dataFolder + "release.txt"), installed)) return std::nullopt;
    std::map<std::string, const PackageEntry*> installedEntries;
    for (const PackageEntry& entry : installed.entries) installedEntries[entry.name] = &entry;
    std::vector<std::string> needed;
    for (const PackageEntry& entry : offered.entries) {
        auto before = installedEntries.find(entry.name);
        const bool kept = before != installedEntries.end() && before->second->sha256 == entry.sha256 &&
                          before->second->mode == entry.mode &&
                          platform::regularFileSize(dataFolder + entry.name) == static_cast<long long>(entry.size);
        if (!kept) needed.push_back(entry.name);
    }
    return needed;
}
