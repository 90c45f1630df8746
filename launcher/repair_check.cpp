#include "launcher/repair_check.h"

#include "install/data_folder.h"
#include "install/installed_files.h"
#include "launcher/launcher_session.h"
#include "platform/folder_lock.h"
#include "update/installed_release.h"

#include <cstdio>

namespace {

void offerRepair(LauncherSession& session, const std::vector<std::string>& damaged) {
    if (damaged.empty()) return;
    std::printf("Installed files damaged: %llu\n", static_cast<unsigned long long>(damaged.size()));
    for (const std::string& name : damaged) std::printf("Damaged file: %s\n", name.c_str());
    session.damagedFiles = damaged;
}

}  // namespace

std::string repairText(std::size_t damagedCount) {
    return "REPAIR#" + std::to_string(damagedCount) + " FILES DAMAGED";
}

void checkInstalledSizes(LauncherSession& session) {
    const std::string folder = getDataFolder();
    // Another launcher that began to update since the check would show as damage.
    platform::FolderLock lock;
    if (!lock.tryTake(folder)) return;
    std::optional<VerifiedRelease> release =
        readInstalledRelease(folder, session.releaseKeys, session.packageType, session.versionHash);
    if (!release) return;
    session.installedRelease = std::move(release);
    offerRepair(session, filesOfWrongSize(folder, session.installedRelease->record().entries));
    session.contentCheckDue = session.damagedFiles.empty();
}

void startContentCheck(LauncherSession& session) {
    if (!session.contentCheckDue || session.contentCheck.expecting() || !session.installedRelease) return;
    session.contentCheckDue = false;
    const std::string folder = getDataFolder();
    session.contentCheckThread.start([slot = session.contentCheck.open(), folder,
                                      record = installedFilesOf(*session.installedRelease, folder),
                                      rate = session.repairReadRate] {
        slot->post(checkInstalledContent(folder, record, rate, slot->stopRequested));
    });
}

void collectContentCheck(LauncherSession& session) {
    std::optional<ContentCheck> result = session.contentCheck.take();
    if (!result) return;
    session.contentCheckThread.join();
    if (!result->finished) {
        std::printf("Installed files: check set aside, another launcher held or changed the data folder\n");
        return;
    }
    std::printf("Installed files checked: %llu damaged\n", static_cast<unsigned long long>(result->damaged.size()));
    // Only where "Nothing new" shows: a player who went on meanwhile is not taken back.
    if (session.phase() != Phase::NothingNew || result->damaged.empty()) return;
    offerRepair(session, result->damaged);
    session.enterPhase(Phase::NewUpdateAvailable);
}

void stopContentCheck(LauncherSession& session) {
    session.contentCheck.abandon();
    session.contentCheckThread.join();
}
