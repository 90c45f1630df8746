/*
 * Turns a list of damaged names into a repair plan and hands it to downloadUpdate, once the
 * release is confirmed to be still the installed one.
 */
#include "update/installed_repair.h"

#include "platform/files.h"
#include "update/installed_release.h"
#include "update/update_download.h"
#include "update/update_plan.h"

#include <cstdio>

platform::Result repairInstalledFiles(const VerifiedRelease& installed, const std::vector<std::string>& damagedNames,
                                      const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                                      DownloadProgress& progress) {
    std::printf("Repairing %llu installed files\n", static_cast<unsigned long long>(damagedNames.size()));
    // Files of the record checked against an older release would be put back into a newer one.
    if (!isInstalledRecord(places.dataFolder, installed.text(), server.releaseKeys, server.packageType)) {
        // Nothing has been fetched yet, so ending here leaves the installed files as they were.
        platform::Result changed = platform::failure("the installed release changed since its files were checked");
        platform::printReason(changed);
        return changed;
    }
    // The plan rests on the record just matched against the disk; the outcome goes back to the
    // caller unchanged.
    return downloadUpdate(planRepair(installed, damagedNames), server, places, client, progress);
}
