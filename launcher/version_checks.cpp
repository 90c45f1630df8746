#include "launcher/version_checks.h"

#include "install/game_launch.h"
#include "launcher/launcher_state.h"
#include "launcher/places.h"
#include "update/version_check.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

// What a RETRY check's thread shares with the main thread. The thread owns a reference too, so
// an abandoned check writes into memory that is still its own.
struct RetryCheck {
    VersionCheckResult result;
    std::atomic<bool> done{false};  // stored last, with release, by the check's thread
};

std::shared_ptr<RetryCheck> runningCheck;

void storeResults(const VersionCheckResult& result) {
    LauncherState& state = launcherState();
    state.updateAvailable = result.updateAvailable;
    state.errorText.clear();
    state.httpErrorText = result.httpErrorText;
    state.versionHash = result.versionHash;
    state.release = result.release;
    if (result.textAnswered) state.updateText = result.updateText;
    // Asked once per check, not every frame: the answer is logged.
    state.gameInstalled = state.offlinePlay && !state.httpErrorText.empty() && checkIfGameExists(state.gameExeName);
}

}  // namespace

void retryHttp() {
    storeResults(checkVersion(launcherState().updateServer(), launcherPlaces()));
}

void startRetryCheck() {
    if (runningCheck) return;
    LauncherState& state = launcherState();
    state.checking = true;
    runningCheck = std::make_shared<RetryCheck>();
    std::thread([check = runningCheck, server = state.updateServer(), places = launcherPlaces()] {
        check->result = checkVersion(server, places);
        check->done.store(true, std::memory_order_release);
    }).detach();
}

bool collectRetryCheck() {
    if (!runningCheck || !runningCheck->done.load(std::memory_order_acquire)) return false;
    storeResults(runningCheck->result);
    runningCheck.reset();
    launcherState().checking = false;
    return true;
}
