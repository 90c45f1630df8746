/*
 * Turns clicks into session flags and atomics shared with the update worker, and the worker's
 * progress into screen lines. A pause takes two steps: the click raises stopRequested, then the
 * run's Stopped outcome reaches endsPausedRun, which keeps downloadPaused set until RESUME.
 */
#include "launcher/transfer_controls.h"

#include "install/data_folder.h"
#include "launcher/download_settings.h"
#include "launcher/launcher_session.h"
#include "launcher/update_worker.h"

bool downloadPaused(const LauncherSession& session) {
    return session.downloadPaused;
}

const char* pauseButtonLabel(const LauncherSession& session) {
    return session.downloadPaused ? "RESUME" : "PAUSE";
}

void pauseOrResume(LauncherSession& session) {
    if (!session.downloadPaused) {
        session.downloadPaused = true;
        session.download.stopRequested.store(true);
        return;
    }
    // The paused run is still closing its connection: the next click resumes.
    if (session.updateRun.expecting()) return;
    // continueDownload lowers stopRequested but leaves this flag alone, so it is cleared here.
    session.downloadPaused = false;
    continueDownload(session);
}

std::string heldTransferLine(const LauncherSession& session) {
    if (session.downloadPaused) return "PAUSED";
    const int retryIn = session.download.retryInSeconds.load();
    if (retryIn > 0) return "RETRYING IN " + std::to_string(retryIn) + " S";
    return "";
}

std::string transferStageLine(LauncherSession& session, std::uint64_t received) {
    // A count below the last one shown, say 500 and then 0, marks a restart; the mark outlasts a
    // pause and is cleared by startDownload.
    if (received < session.shownReceived) session.transferStartedOver = true;
    session.shownReceived = received;
    if (session.download.stage.load() == TransferStage::WholePackage) return "WHOLE PACKAGE";
    return session.transferStartedOver ? "FROM THE START" : "";
}

bool endsPausedRun(LauncherSession& session, const platform::Result& outcome) {
    if (!session.downloadPaused) return false;
    if (outcome.kind == platform::Failure::Stopped) return true;
    // The run ended otherwise before the stop took hold: the pause lapses and collectDownload
    // applies the outcome.
    session.downloadPaused = false;
    return false;
}

std::string limitButtonLabel(const LauncherSession& session) {
    return downloadLimitLabel(session.downloadLimitStep);
}

void stepDownloadLimit(LauncherSession& session) {
    session.downloadLimitStep = (session.downloadLimitStep + 1) % downloadLimitStepCount;
    session.download.readLimit.store(downloadLimitRate(session.downloadLimitStep));
    // A failed write leaves the new step in force for this run, but startDownload reads the kept
    // one again.
    platform::printReason(writeDownloadLimit(getDataFolder(), session.downloadLimitStep));
}

void loadDownloadLimit(LauncherSession& session) {
    session.downloadLimitStep = readDownloadLimit(getDataFolder());
    session.download.readLimit.store(downloadLimitRate(session.downloadLimitStep));
}
