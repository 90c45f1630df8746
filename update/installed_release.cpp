#include "update/installed_release.h"

#include "platform/files.h"
#include "update/release_record.h"

std::optional<InstalledRecord> readInstalledRecord(const std::string& dataFolder,
                                                   const std::vector<std::string>& publicKeys,
                                                   const std::string& packageType,
                                                   const std::string& installedVersion) {
    const std::string text = platform::readWholeFile(dataFolder + installedRecordName);
    std::optional<ReleaseRecord> record = signedRecordOfType(text, publicKeys, packageType);
    if (!record || record->version != installedVersion) return std::nullopt;
    return InstalledRecord{installedRecordName, text, record->entries};
}
