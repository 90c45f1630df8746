#include "launcher/update_worker.h"

#include "install/data_folder.h"
#include "launcher/launcher_session.h"
#include "launcher/screen_words.h"
#include "net/http_client.h"
#include "platform/folder_lock.h"
#include "update/installed_repair.h"

#include <cstdio>

UpdateJob updateJobFor(const LauncherSession& session) {
    UpdateJob job;
    job.server = session.updateServer();
    job.version = session.versionHash;
    job.releaseRecord = session.releaseRecord;
    // Damaged files are repaired only while no update is offered: an update replaces them anyway.
    job.repair = !session.updateAvailable && !session.damagedFiles.empty();
    if (job.repair) {
        job.installedRecordText = session.installedRecord.text;
        job.damagedFiles = session.damagedFiles;
    }
    return job;
}

void startDownload(LauncherSession& session) {
    // The last run's worker has posted its outcome: starting the new one waits for it to return.
    session.download.reset();
    session.downloadRate.clear();
    session.failMessage.clear();
    session.enterPhase(Phase::Updating);
    std::printf("launch thread.\n");
    session.updateWorker.start([slot = session.updateRun.open(), job = updateJobFor(session),
                                progress = &session.download] {
        DownloadOutcome outcome = runUpdateDownload(job, *progress);
        std::fflush(stdout);
        slot->post(std::move(outcome));
    });
}

DownloadOutcome runUpdateDownload(const UpdateJob& job, DownloadProgress& progress) {
    // Held for the whole run, the install's switch included: another launcher on this data
    // folder neither updates nor repairs it meanwhile.
    platform::FolderLock lock;
    platform::LockOutcome locked = lock.tryTake(getDataFolder());
    if (locked != platform::LockOutcome::Taken) {
        platform::printReason(lock.lastResult());
        const bool busy = locked == platform::LockOutcome::HeldElsewhere;
        return {true, "", busy ? updateInProgress : ""};
    }
    // The one client that fetches the package.
    HttpClient downloadClient;
    if (job.repair) {
        return repairInstalledFiles(job.server, job.installedRecordText, job.damagedFiles, downloadClient, progress);
    }
    return downloadUpdate(job.server, job.version, downloadClient, progress, job.releaseRecord);
}

void finishDownload(LauncherSession& session, const DownloadOutcome& outcome) {
    if (!outcome.errorText.empty()) session.errorText = outcome.errorText;
    session.failMessage = outcome.failMessage;
    session.enterPhase(outcome.failed ? Phase::Fail : Phase::Success);
}

void collectDownload(LauncherSession& session) {
    std::optional<DownloadOutcome> outcome = session.updateRun.take();
    if (!outcome) return;
    session.updateWorker.join();
    finishDownload(session, *outcome);
}

void stopDownload(LauncherSession& session) {
    session.download.stopRequested.store(true);
    session.updateWorker.join();
}
