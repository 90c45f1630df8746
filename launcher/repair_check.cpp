#include "launcher/repair_check.h"

#include "install/data_folder.h"
#include "install/installed_files.h"
#include "launcher/launcher_session.h"
#include "platform/folder_lock.h"
#include "update/installed_release.h"

#include <algorithm>
#include <cstdio>

namespace {

bool named(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the damaged files not yet on offer, logging each, so that the offer (and the repair
// UPDATE NOW starts) holds every file found so far, whichever check found it.
void offerRepair(LauncherSession& session, const std::vector<std::string>& damaged) {
    std::vector<std::string> added;
    for (const std::string& name : damaged) {
        if (!named(session.damagedFiles, name) && !named(added, name)) added.push_back(name);
    }
    if (added.empty()) return;
    session.damagedFiles.insert(session.damagedFiles.end(), added.begin(), added.end());
    std::printf("Installed files damaged: %llu\n", static_cast<unsigned long long>(session.damagedFiles.size()));
    for (const std::string& name : added) std::printf("Damaged file: %s\n", name.c_str());
}

// The files a full check reads: those the size check passed, since a file of the wrong size
// is on offer already.
InstalledRecord filesOfRightSize(const LauncherSession& session, const std::string& folder) {
    InstalledRecord record = installedFilesOf(*session.installedRelease, folder);
    record.entries.erase(std::remove_if(record.entries.begin(), record.entries.end(),
                                        [&](const PackageEntry& entry) { return named(session.damagedFiles, entry.name); }),
                         record.entries.end());
    return record;
}

// The repair is on offer, not yet taken: NEW UPDATE AVAILABLE shows it, with no update
// offered in its place.
bool repairOnOffer(const LauncherSession& session) {
    return session.phase() == Phase::NewUpdateAvailable && !session.updateAvailable && !session.damagedFiles.empty();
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
    // The files of the right size may be damaged too: the full check reads them even when
    // others are missing, and what it finds joins the offer.
    session.contentCheckDue = true;
}

void startContentCheck(LauncherSession& session) {
    if (!session.contentCheckDue || session.contentCheck.expecting() || !session.installedRelease) return;
    session.contentCheckDue = false;
    const std::string folder = getDataFolder();
    session.contentCheckThread.start([slot = session.contentCheck.open(), folder,
                                      record = filesOfRightSize(session, folder),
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
    if (result->damaged.empty()) return;
    // Joins a repair still on offer, or offers one where "Nothing new" shows: a player who went
    // on meanwhile (a repair or update begun, an error) is not taken back.
    if (repairOnOffer(session)) {
        offerRepair(session, result->damaged);
    } else if (session.phase() == Phase::NothingNew) {
        offerRepair(session, result->damaged);
        session.enterPhase(Phase::NewUpdateAvailable);
    }
}

void stopContentCheck(LauncherSession& session) {
    session.contentCheck.abandon();
    session.contentCheckThread.join();
}
