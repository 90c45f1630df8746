#include "launcher/self_update_run.h"

#include "launcher/launcher_session.h"
#include "launcher/screen_words.h"
#include "launcher/version_checks.h"
#include "platform/files.h"
#include "platform/own_program.h"
#include "selfupdate/self_update.h"
#include "selfupdate/start_count.h"
#include "selfupdate/version_pointer.h"
#include "update/rollout.h"

#include <cstdio>

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of(platform::pathSeparator);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The versions root this launcher may update, or empty with the line that says why not.
std::string updatableRoot(const LauncherSession& session, const std::string& program, const std::string& root) {
    const SelfUpdateSettings& settings = session.selfUpdate.settings;
    std::string why;
    if (!settings.enabled) why = "this build does not update itself";
    else if (root.empty() && !platform::userMayWrite(folderOf(program)))
        why = folderOf(program) + " is not writable by this user; its package manager updates this launcher";
    else if (root.empty()) why = "not started from a per-user install (versions/<X.Y.Z>/ and a pointer)";
    else if (!platform::userMayWrite(root)) why = root + " is not writable by this user";
    else if (session.releaseKeys.empty()) why = "this build has no release key";
    if (why.empty()) return root;
    std::printf("Launcher update: off: %s\n", why.c_str());
    return std::string();
}

SelfUpdateJob jobFor(const LauncherSession& session, const std::string& root) {
    SelfUpdateJob job;
    job.root = root;
    job.runningVersion = session.selfUpdate.settings.version;
    job.server = session.updateServer();
    job.server.packageType = session.selfUpdate.settings.launcherType;
    job.downloadFolder = platform::downloadFolder();
    job.stop = session.selfUpdate.stop.get();
    job.readLimit = &session.download.readLimit;
    return job;
}

// The newest version the install has once a run ended: its active one where that is newer
// than the running one (this run's, or another launcher's).
std::string newestVersion(const SelfUpdateState& state) {
    const std::string& running = state.settings.version;
    if (state.root.empty()) return running;
    std::optional<VersionPointer> pointer = readVersionPointer(state.root);
    if (!pointer || compareVersions(pointer->active, running).value_or(0) <= 0) return running;
    return pointer->active;
}

// The first time: the version, the good start, and whether this launcher may update itself.
void beginSelfUpdate(LauncherSession& session) {
    SelfUpdateState& state = session.selfUpdate;
    state.started = true;
    // Here, not at the start: the first lines of the log stay as they were.
    std::printf("Launcher version: %s\n", state.settings.version.c_str());
    const std::string program = platform::runningProgramPath();
    const std::string root = versionsRootOfProgram(program, state.settings.version);
    // The first frame and the version check were reached: whatever follows, this start counts.
    if (!root.empty()) platform::printReason(recordGoodStart(root, state.settings.version));
    state.root = updatableRoot(session, program, root);
    state.runDue = true;
}

void startRun(LauncherSession& session) {
    SelfUpdateState& state = session.selfUpdate;
    state.runDue = false;
    if (state.root.empty()) {
        // Nothing can come: a hold ends at once (the line why was logged at the first run).
        if (!state.required.empty()) settleLauncherHold(session, newestVersion(state));
        return;
    }
    state.thread.start([job = jobFor(session, state.root), stop = state.stop, slot = state.finished.open()] {
        (void)runSelfUpdate(job);
        slot->post(true);
    });
}

}  // namespace

void continueSelfUpdate(LauncherSession& session) {
    SelfUpdateState& state = session.selfUpdate;
    if (!state.startUpChecked) return;
    if (!state.started) beginSelfUpdate(session);
    // Only a hold settles: a screen the player reached meanwhile stays.
    const bool holding = !state.required.empty() && session.phase() == Phase::Checking;
    if (state.finished.take() && holding) settleLauncherHold(session, newestVersion(state));
    if (state.runDue && !state.finished.expecting()) startRun(session);
}

void holdForLauncherUpdate(LauncherSession& session) {
    SelfUpdateState& state = session.selfUpdate;
    state.startUpChecked = true;
    // A run under way settles the hold when it ends; otherwise one more is asked for.
    if (!state.finished.expecting()) state.runDue = true;
    session.enterPhase(Phase::Checking);
}

void settleLauncherHold(LauncherSession& session, const std::string& newest) {
    SelfUpdateState& state = session.selfUpdate;
    if (compareVersions(newest, state.required).value_or(-1) >= 0) {
        std::printf("Game update waits for the next start: launcher %s is active\n", newest.c_str());
        session.errorText = restartLauncher;
        session.enterPhase(Phase::Error);
        return;
    }
    std::printf("Game update held: the release needs launcher %s or later; the newest here is %s\n",
                state.required.c_str(), newest.c_str());
    session.httpErrorText = launcherTooOld;
    lookUpOfflinePlay(session);
    session.enterPhase(Phase::HttpError);
}

void stopSelfUpdate(LauncherSession& session) {
    session.selfUpdate.stop->store(true);
    session.selfUpdate.thread.join();
}
