#include "launcher/repair_check.h"

#include "build_settings.h"
#include "install/data_folder.h"
#include "install/installed_files.h"
#include "launcher/launcher_state.h"
#include "platform/folder_lock.h"
#include "update/installed_release.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// What the full check's thread shares with the main thread.
struct ContentScan {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};  // stored last, with release, by the check's thread
    ContentCheck result;
};

bool contentCheckDue = false;
std::shared_ptr<ContentScan> runningScan;
std::thread scanThread;

// The launcher would show "Nothing new": the only screen a repair is offered on.
bool nothingNewOtherwise(const LauncherState& state) {
    return !state.downloading && !state.updateAvailable && state.errorText.empty() && state.httpErrorText.empty();
}

void offerRepair(const std::vector<std::string>& damaged) {
    LauncherState& state = launcherState();
    if (damaged.empty() || !nothingNewOtherwise(state)) return;
    std::printf("Installed files damaged: %llu\n", static_cast<unsigned long long>(damaged.size()));
    for (const std::string& name : damaged) std::printf("Damaged file: %s\n", name.c_str());
    state.damagedFiles = damaged;
}

}  // namespace

std::string repairText(std::size_t damagedCount) {
    return "REPAIR#" + std::to_string(damagedCount) + " FILES DAMAGED";
}

void checkInstalledSizes() {
    LauncherState& state = launcherState();
    if (!nothingNewOtherwise(state)) return;
    const std::string folder = getDataFolder();
    // Another launcher that began to update since the check would show as damage.
    platform::FolderLock lock;
    if (!lock.tryTake(folder)) return;
    std::optional<VerifiedRelease> release =
        readInstalledRelease(folder, state.releaseKeys, state.packageType, state.versionHash);
    if (!release) return;
    state.installedRelease = std::move(release);
    offerRepair(filesOfWrongSize(folder, state.installedRelease->record().entries));
    contentCheckDue = state.damagedFiles.empty();
}

void startContentCheck() {
    if (!contentCheckDue || runningScan) return;
    contentCheckDue = false;
    runningScan = std::make_shared<ContentScan>();
    scanThread = std::thread([scan = runningScan, folder = getDataFolder(),
                              record = installedFilesOf(*launcherState().installedRelease),
                              rate = launcherState().repairReadRate] {
        scan->result = checkInstalledContent(folder, record, rate, scan->stop);
        scan->done.store(true, std::memory_order_release);
    });
}

void collectContentCheck() {
    if (!runningScan || !runningScan->done.load(std::memory_order_acquire)) return;
    const ContentCheck result = runningScan->result;
    stopContentCheck();
    if (!result.finished) {
        std::printf("Installed files: check set aside, another launcher held or changed the data folder\n");
        return;
    }
    std::printf("Installed files checked: %llu damaged\n", static_cast<unsigned long long>(result.damaged.size()));
    offerRepair(result.damaged);
}

void stopContentCheck() {
    if (runningScan) runningScan->stop.store(true);
    if (scanThread.joinable()) scanThread.join();
    runningScan.reset();
}
