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
    if (lock.tryTake(folder) != platform::LockOutcome::Taken) return;
    std::optional<InstalledRecord> record =
        readInstalledRecord(folder, session.releaseKeys, session.packageType, session.versionHash);
    if (!record) return;
    session.installedRecord = *record;
    offerRepair(session, filesOfWrongSize(folder, record->entries));
    session.contentCheckDue = session.damagedFiles.empty();
}

void startContentCheck(LauncherSession& session) {
    if (!session.contentCheckDue || session.contentCheck.expecting()) return;
    session.contentCheckDue = false;
    session.contentCheckThread.start([slot = session.contentCheck.open(), folder = getDataFolder(),
                                      record = session.installedRecord, rate = session.repairReadRate] {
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
