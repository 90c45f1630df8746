#include "update/installed_release.h"

#include "platform/files.h"
#include "update/release_record.h"

#include <algorithm>

namespace {

const char* const installedCopies[] = {installedRecordName, rollbackFloorName};

}  // namespace

std::uint64_t rollbackFloor(const std::string& dataFolder, const std::vector<std::string>& publicKeys,
                            const std::string& packageType) {
    std::uint64_t floor = 0;
    for (const char* name : installedCopies) {
        std::optional<ReleaseRecord> record =
            signedRecordOfType(platform::readWholeFile(dataFolder + name), publicKeys, packageType);
        if (record) floor = std::max(floor, record->serial);
    }
    return floor;
}

bool isInstalledRecord(const std::string& dataFolder, const std::string& recordText,
                       const std::vector<std::string>& publicKeys, const std::string& packageType) {
    for (const char* name : installedCopies) {
        const std::string text = platform::readWholeFile(dataFolder + name);
        if (signedRecordOfType(text, publicKeys, packageType)) return text == recordText;
    }
    return false;
}

std::optional<InstalledRecord> readInstalledRecord(const std::string& dataFolder,
                                                   const std::vector<std::string>& publicKeys,
                                                   const std::string& packageType,
                                                   const std::string& installedVersion) {
    for (const char* name : installedCopies) {
        const std::string text = platform::readWholeFile(dataFolder + name);
        std::optional<ReleaseRecord> record = signedRecordOfType(text, publicKeys, packageType);
        if (record && record->version == installedVersion) return InstalledRecord{name, text, record->entries};
    }
    return std::nullopt;
}
