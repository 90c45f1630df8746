#include "launcher/update_worker.h"

#include "launcher/launcher_session.h"
#include "launcher/places.h"
#include "launcher/repair_check.h"
#include "launcher/screen_words.h"
#include "launcher/transfer_controls.h"
#include "net/http_client.h"
#include "platform/folder_lock.h"
#include "update/installed_repair.h"
#include "update/update_download.h"
#include "update/update_plan.h"

#include <cstdio>

UpdateJob updateJobFor(const LauncherSession& session) {
    UpdateJob job;
    job.server = session.updateServer();
    job.places = launcherPlaces();
    job.version = session.versionHash;
    job.release = session.release;
    // Damaged files are repaired only while no update is offered: an update replaces them anyway.
    // Files are found damaged only against a good installed release.
    job.repair = !session.updateAvailable && !session.damagedFiles.empty() && session.installedRelease;
    if (job.repair) {
        job.installedRelease = session.installedRelease;
        job.damagedFiles = session.damagedFiles;
    }
    return job;
}

void startDownload(LauncherSession& session) {
    // A full check still reading the installed files ends first: the run replaces them, and
    // what the check would find now is the run's to mend.
    stopContentCheck(session);
    // The last run's worker has posted its outcome: starting the new one waits for it to return.
    session.download.reset();
    session.downloadRate.clear();
    session.failMessage.clear();
    session.downloadPaused = false;
    session.shownReceived = 0;
    session.transferStartedOver = false;
    loadDownloadLimit(session);
    session.enterPhase(Phase::Updating);
    std::printf("launch thread.\n");
    continueDownload(session);
}

void continueDownload(LauncherSession& session) {
    session.downloadRate.clear();  // the paused time is no part of the speed
    session.download.stopRequested.store(false);
    session.download.retryInSeconds.store(0);
    session.updateWorker.start([slot = session.updateRun.open(), job = updateJobFor(session),
                                progress = &session.download] {
        platform::Result outcome = runUpdateDownload(job, *progress);
        std::fflush(stdout);
        slot->post(std::move(outcome));
    });
}

platform::Result runUpdateDownload(const UpdateJob& job, DownloadProgress& progress) {
    // Held for the whole run, the install's switch included: another launcher on this data
    // folder neither updates nor repairs it meanwhile.
    platform::FolderLock lock;
    platform::Result locked = lock.tryTake(job.places.dataFolder);
    if (!locked) {
        platform::printReason(locked);
        return locked;
    }
    // The one client that fetches the package.
    HttpClient downloadClient;
    downloadClient.setReadLimit(&progress.readLimit);
    if (job.repair) {
        return repairInstalledFiles(*job.installedRelease, job.damagedFiles, job.server, job.places, downloadClient,
                                    progress);
    }
    const UpdatePlan plan = planUpdate(job.version, job.release, job.server, job.places);
    return downloadUpdate(plan, job.server, job.places, downloadClient, progress);
}

void finishDownload(LauncherSession& session, const platform::Result& outcome) {
    const FailureWords words = failureWords(outcome);
    if (!words.errorText.empty()) session.errorText = words.errorText;
    session.failMessage = words.failMessage;
    session.enterPhase(outcome.ok ? Phase::Success : Phase::Fail);
}

void collectDownload(LauncherSession& session) {
    std::optional<platform::Result> outcome = session.updateRun.take();
    if (!outcome) return;
    session.updateWorker.join();
    if (endsPausedRun(session, *outcome)) return;
    finishDownload(session, *outcome);
}

void stopDownload(LauncherSession& session) {
    session.download.stopRequested.store(true);
    session.updateWorker.join();
}
