#include "launcher/version_checks.h"

#include "install/data_folder.h"
#include "install/game_launch.h"
#include "launcher/launcher_session.h"
#include "launcher/places.h"
#include "launcher/repair_check.h"
#include "launcher/self_update_run.h"
#include "launcher/update_worker.h"
#include "update/game_requirement.h"
#include "update/version_check.h"

#include <cstdio>

namespace {

void storeResults(LauncherSession& session, const VersionCheckResult& result) {
    session.updateAvailable = result.updateAvailable;
    session.errorText.clear();
    session.httpErrorText = result.httpErrorText;
    session.versionHash = result.versionHash;
    session.release = result.release;
    if (result.root) {
        session.trustRoot = result.root;
        session.releaseKeys = result.root->release.keys;
    }
    if (result.textAnswered) session.updateText = result.updateText;
    session.selfUpdate.required = result.launcherRequired;
    lookUpOfflinePlay(session);
}

// The start-up check's results: the installed files are checked by size where nothing else is
// to be shown, then the screen follows.
void leaveStartUp(LauncherSession& session) {
    session.selfUpdate.startUpChecked = true;
    if (phaseForResults(session) == Phase::NothingNew) checkInstalledSizes(session);
    session.enterPhase(phaseForResults(session));
    if (session.window && session.window->isOpen()) startContentCheck(session);
}

// A RETRY check after a failed download has ended: the download is over. While the check
// still finds an update the download starts again; a failed repair starts again while the
// check finds nothing new (an update found instead replaces the repair); otherwise the screen
// the check's results select follows (Nothing new, HTTP ERROR).
void continueAfterFailedDownload(LauncherSession& session) {
    const Phase next = phaseForResults(session);
    if (next != Phase::NewUpdateAvailable) {
        session.enterPhase(next);
        return;
    }
    if (session.updateAvailable) session.damagedFiles.clear();
    startDownload(session);
}

}  // namespace

void lookUpOfflinePlay(LauncherSession& session) {
    // Asked once per check, not every frame: the answer is logged.
    session.gameInstalled =
        session.offlinePlay && !session.httpErrorText.empty() && checkIfGameExists(session.gameExeName);
    session.gameUpdateRequired =
        session.gameInstalled && gameUpdateRequired(getDataFolder(), session.releaseKeys, session.packageType);
}

Phase phaseForResults(const LauncherSession& session) {
    if (!session.errorText.empty()) return Phase::Error;
    if (!session.httpErrorText.empty()) return Phase::HttpError;
    if (session.updateAvailable || !session.damagedFiles.empty()) return Phase::NewUpdateAvailable;
    return Phase::NothingNew;
}

void applyCheck(LauncherSession& session, const FinishedCheck& check) {
    storeResults(session, check.found);
    if (check.atStartUp) std::printf("THE OBTAINED NEW HASH IS %s\n", session.versionHash.c_str());
    const bool leaving = session.phase() == Phase::Checking || session.phase() == Phase::HttpError ||
                         session.phase() == Phase::Fail;
    if (leaving && !session.selfUpdate.required.empty()) return holdForLauncherUpdate(session);
    switch (session.phase()) {
    case Phase::Checking: leaveStartUp(session); break;
    case Phase::HttpError: session.enterPhase(phaseForResults(session)); break;
    case Phase::Fail: continueAfterFailedDownload(session); break;
    default: break;
    }
}

void retryHttp(LauncherSession& session, bool atStartUp) {
    applyCheck(session, FinishedCheck{checkVersion(session.updateServer(), launcherPlaces()), atStartUp});
}

void startVersionCheck(LauncherSession& session, bool atStartUp) {
    if (session.versionCheck.expecting()) return;
    std::thread([slot = session.versionCheck.open(), server = session.updateServer(), places = launcherPlaces(),
                 atStartUp] {
        slot->post(FinishedCheck{checkVersion(server, places), atStartUp});
    }).detach();
}

bool versionCheckRunning(const LauncherSession& session) {
    return session.versionCheck.expecting();
}

void collectVersionCheck(LauncherSession& session) {
    if (std::optional<FinishedCheck> check = session.versionCheck.take()) applyCheck(session, *check);
}
