#include "update/installed_release.h"

#include "platform/files.h"

std::optional<VerifiedRelease> readInstalledRelease(const std::string& dataFolder,
                                                    const std::vector<std::string>& publicKeys,
                                                    const std::string& packageType,
                                                    const std::string& installedVersion) {
    const std::string text = platform::readWholeFile(dataFolder + installedRecordName);
    std::optional<VerifiedRelease> release = signedRecordOfType(text, publicKeys, packageType);
    if (!release || release->record().version != installedVersion) return std::nullopt;
    return release;
}

InstalledRecord installedFilesOf(const VerifiedRelease& release) {
    return InstalledRecord{installedRecordName, release.text(), release.record().entries};
}
