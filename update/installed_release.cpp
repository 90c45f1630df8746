/*
 * Finds the installed release in two copies of its record, using a copy's contents only once
 * signedRecordOfType has accepted it. The functions treat the copies differently: rollbackFloor
 * weighs both, isInstalledRecord lets the first good one decide, and readInstalledRelease also
 * asks for a matching version. The files are read anew on each call, so an answer holds only for
 * that moment.
 */
#include "update/installed_release.h"

#include "platform/files.h"

#include <algorithm>

namespace {

// The order matters: loops that return early prefer the first name.
const char* const installedCopies[] = {installedRecordName, rollbackFloorName};

}  // namespace

std::uint64_t rollbackFloor(const std::string& dataFolder, const std::vector<std::string>& publicKeys,
                            const std::string& packageType) {
    std::uint64_t floor = 0;
    for (const char* name : installedCopies) {
        std::optional<VerifiedRelease> release =
            signedRecordOfType(platform::readWholeFile(dataFolder + name), publicKeys, packageType);
        // Serials 7 and 9 give a floor of 9; a refused copy leaves it unchanged.
        if (release) floor = std::max(floor, release->record().serial);
    }
    return floor;
}

bool isInstalledRecord(const std::string& dataFolder, const std::string& recordText,
                       const std::vector<std::string>& publicKeys, const std::string& packageType) {
    for (const char* name : installedCopies) {
        const std::string text = platform::readWholeFile(dataFolder + name);
        // A good first copy with another text gives false at once, without asking the second.
        if (signedRecordOfType(text, publicKeys, packageType)) return text == recordText;
    }
    return false;
}

std::optional<VerifiedRelease> readInstalledRelease(const std::string& dataFolder,
                                                    const std::vector<std::string>& publicKeys,
                                                    const std::string& packageType,
                                                    const std::string& installedVersion) {
    for (const char* name : installedCopies) {
        std::optional<VerifiedRelease> release =
            signedRecordOfType(platform::readWholeFile(dataFolder + name), publicKeys, packageType);
        // A signed copy of another version is passed over and the search goes on.
        if (release && release->record().version == installedVersion) return release;
    }
    return std::nullopt;
}

InstalledRecord installedFilesOf(const VerifiedRelease& release, const std::string& dataFolder) {
    // The release was verified already, so equal text is enough to show which copy holds it.
    const bool inFirstCopy = platform::readWholeFile(dataFolder + installedRecordName) == release.text();
    return InstalledRecord{inFirstCopy ? installedRecordName : rollbackFloorName, release.text(),
                           release.record().entries};
}
