#include "launcher/update_worker.h"

#include "install/data_folder.h"
#include "launcher/launcher_state.h"
#include "launcher/program_objects.h"
#include "platform/folder_lock.h"
#include "update/installed_repair.h"
#include "update/update_download.h"

#include <cstdio>

namespace {

// Whatever the outcome, downloadDone is stored last, with release.
void finishRun(const DownloadOutcome& outcome) {
    LauncherState& state = launcherState();
    if (!outcome.errorText.empty()) state.errorText = outcome.errorText;
    state.failMessage = outcome.failMessage;
    state.downloadFailed.store(outcome.failed, std::memory_order_relaxed);
    state.downloadDone.store(true, std::memory_order_release);
    std::fflush(stdout);
}

}  // namespace

void startDownload() {
    LauncherState& state = launcherState();
    // The last run's worker has ended (downloadDone was seen): launch() below waits for it
    // all the same, so nothing here races with it.
    state.download.reset();
    state.downloadRate.clear();
    state.failMessage.clear();
    state.downloading = true;
    // Damaged files are repaired only while no update is offered: an update replaces them anyway.
    state.repairing = !state.updateAvailable && !state.damagedFiles.empty();
    state.downloadFailed = false;
    state.downloadDone = false;
    std::printf("launch thread.\n");
    updateThread().launch();
}

void runUpdateDownload() {
    LauncherState& state = launcherState();
    // Held for the whole run, the install's switch included: another launcher on this data
    // folder neither updates nor repairs it meanwhile.
    platform::FolderLock lock;
    platform::LockOutcome locked = lock.tryTake(getDataFolder());
    if (locked != platform::LockOutcome::Taken) {
        platform::printReason(lock.lastResult());
        const bool busy = locked == platform::LockOutcome::HeldElsewhere;
        finishRun({true, "", busy ? updateInProgress : ""});
        return;
    }
    if (state.repairing) {
        finishRun(repairInstalledFiles(state.updateServer(), state.installedRecord.text, state.damagedFiles,
                                       state.downloadClient, state.download));
        return;
    }
    finishRun(downloadUpdate(state.updateServer(), state.versionHash, state.downloadClient, state.download,
                             state.releaseRecord));
}
