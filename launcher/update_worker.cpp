#include "launcher/update_worker.h"

#include "launcher/launcher_state.h"
#include "launcher/program_objects.h"
#include "update/update_download.h"

#include <cstdio>

void startDownload() {
    LauncherState& state = launcherState();
    state.downloading = true;
    state.downloadFailed = false;
    state.downloadDone = false;
    std::printf("launch thread.\n");
    updateThread().launch();
}

void runUpdateDownload() {
    LauncherState& state = launcherState();
    DownloadOutcome outcome =
        downloadUpdate(state.updateServer(), state.versionHash, state.downloadClient, state.download,
                       state.releaseRecord);
    if (!outcome.errorText.empty()) state.errorText = outcome.errorText;
    state.downloadFailed.store(outcome.failed, std::memory_order_relaxed);
    state.downloadDone.store(true, std::memory_order_release);
    std::fflush(stdout);
}
