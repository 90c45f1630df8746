#include "update/installed_release.h"

#include "platform/files.h"
#include "update/release_record.h"

std::optional<InstalledRecord> readInstalledRecord(const std::string& dataFolder,
                                                   const std::vector<std::string>& publicKeys,
                                                   const std::string& packageType,
                                                   const std::string& installedVersion) {
    if (publicKeys.empty()) return std::nullopt;
    const std::string text = platform::readWholeFile(dataFolder + installedRecordName);
    if (text.empty()) return std::nullopt;
    // The serial and the clock judge offered records; an installed one is judged by its signature.
    const RecordRules rules{publicKeys, packageType, 0, 0};
    ReleaseRecord record;
    const RecordVerdict verdict = judgeReleaseRecord(text, rules, record);
    if (verdict != RecordVerdict::Accepted && verdict != RecordVerdict::Expired) return std::nullopt;
    if (record.version != installedVersion) return std::nullopt;
    return InstalledRecord{installedRecordName, text, record.entries};
}
