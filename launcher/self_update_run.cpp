#include "launcher/self_update_run.h"

#include "launcher/launcher_session.h"
#include "platform/files.h"
#include "platform/own_program.h"
#include "selfupdate/self_update.h"
#include "selfupdate/start_count.h"
#include "selfupdate/version_pointer.h"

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

}  // namespace

void continueSelfUpdate(LauncherSession& session) {
    SelfUpdateState& state = session.selfUpdate;
    if (!state.startUpChecked || state.started) return;
    state.started = true;
    // Here, not at the start: the first lines of the log stay as they were.
    std::printf("Launcher version: %s\n", state.settings.version.c_str());
    const std::string program = platform::runningProgramPath();
    const std::string root = versionsRootOfProgram(program, state.settings.version);
    // The first frame and the version check were reached: whatever follows, this start counts.
    if (!root.empty()) platform::printReason(recordGoodStart(root, state.settings.version));
    if (updatableRoot(session, program, root).empty()) return;
    state.thread.start([job = jobFor(session, root), stop = state.stop] { (void)runSelfUpdate(job); });
}

void stopSelfUpdate(LauncherSession& session) {
    session.selfUpdate.stop->store(true);
    session.selfUpdate.thread.join();
}
