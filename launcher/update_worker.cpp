#include "launcher/update_worker.h"

#include "launcher/failure_words.h"
#include "launcher/launcher_state.h"
#include "launcher/places.h"
#include "launcher/program_objects.h"
#include "platform/folder_lock.h"
#include "update/installed_repair.h"
#include "update/update_download.h"
#include "update/update_plan.h"

#include <cstdio>

namespace {

// Whatever the outcome, downloadDone is stored last, with release.
void finishRun(const platform::Result& outcome) {
    LauncherState& state = launcherState();
    const FailureWords words = failureWords(outcome);
    if (!words.errorText.empty()) state.errorText = words.errorText;
    state.failMessage = words.failMessage;
    state.downloadFailed.store(!outcome.ok, std::memory_order_relaxed);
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
    const UpdatePlaces places = launcherPlaces();
    platform::FolderLock lock;
    platform::Result locked = lock.tryTake(places.dataFolder);
    if (!locked) {
        platform::printReason(locked);
        finishRun(locked);
        return;
    }
    const UpdateServer server = state.updateServer();
    if (state.repairing && state.installedRelease) {
        finishRun(repairInstalledFiles(*state.installedRelease, state.damagedFiles, server, places,
                                       state.downloadClient, state.download));
        return;
    }
    const UpdatePlan plan = planUpdate(state.versionHash, state.release, server, places);
    finishRun(downloadUpdate(plan, server, places, state.downloadClient, state.download));
}
