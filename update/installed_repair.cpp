#include "update/installed_repair.h"

#include "install/data_folder.h"
#include "platform/files.h"
#include "platform/result.h"
#include "update/installed_release.h"
#include "update/range_install.h"

#include <cstdio>

DownloadOutcome repairInstalledFiles(const UpdateServer& server, const std::string& recordText,
                                     const std::vector<std::string>& damagedNames, HttpClient& client,
                                     DownloadProgress& progress) {
    std::printf("Repairing %llu installed files\n", static_cast<unsigned long long>(damagedNames.size()));
    // Files of the record checked against an older release would be put back into a newer one.
    if (!isInstalledRecord(getDataFolder(), recordText, server.releaseKeys, server.packageType)) {
        platform::printReason(platform::failure("the installed release changed since its files were checked"));
        return {true, "", ""};
    }
    return installEntriesByRange(server, recordText, damagedNames, client, progress);
}
