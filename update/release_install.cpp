#include "update/release_install.h"

#include "install/staged_install.h"
#include "update/installed_release.h"

#include <cstdio>
#include <vector>

namespace {

const char* const versionRecordName = "version.md5";

// The version record is written last, in one step, by the install's switch: a record that
// cannot be written undoes the switch and fails the run. The install logs the reason.
InstallEvents versionRecordLog(const std::string& version, const std::string& dataFolder,
                               DownloadProgress& progress) {
    InstallEvents events;
    events.switching = [&progress] { progress.phase.store(UpdatePhase::Switching); };
    events.writingFinalFile = [version, dataFolder](const std::string& name) {
        if (name != versionRecordName) return;
        const std::string path = dataFolder + versionRecordName;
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

// The signed record and its second copy go before version.md5: they hold the serial the next
// check holds offered records to.
std::vector<FinalFile> releaseRecords(const std::string& version, const VerifiedRelease* release,
                                      std::vector<FinalFile> records = {}) {
    if (release) {
        records.push_back({installedRecordName, release->text()});
        records.push_back({rollbackFloorName, release->text()});
    }
    records.push_back({versionRecordName, version});
    return records;
}

}  // namespace

platform::Result installRelease(const std::string& packagePath, const std::string& version,
                                const VerifiedRelease* release, const UpdatePlaces& places,
                                DownloadProgress& progress, const std::vector<PackageEntry>* listing) {
    progress.phase.store(UpdatePhase::Unpacking);
    return installPackage(packagePath, places.dataFolder, releaseRecords(version, release),
                          versionRecordLog(version, places.dataFolder, progress), listing);
}

platform::Result installBuiltRelease(const std::vector<std::string>& names, const StagedFileBuilder& build,
                                     const std::string& version, const VerifiedRelease& release,
                                     const std::vector<FinalFile>& firstFiles, const UpdatePlaces& places,
                                     DownloadProgress& progress) {
    progress.phase.store(UpdatePhase::Unpacking);
    return installBuiltFiles(names, build, places.dataFolder, releaseRecords(version, &release, firstFiles),
                             versionRecordLog(version, places.dataFolder, progress));
}
