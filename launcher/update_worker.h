// The launcher's update worker: carries out the update layer's plan for an update (or the repair
// of damaged installed files) on a thread of its own and hands its outcome back through the
// session's mailbox.
#pragma once

#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <optional>
#include <string>
#include <vector>

class LauncherSession;

// What a run is handed when it starts: copies, so that the worker reads nothing of the session.
struct UpdateJob {
    UpdateServer server;
    // Built as the job starts, so that each job sees the folders as they stand then.
    UpdatePlaces places;
    std::string version;                     // the version offered, written to version.md5 after the install
    std::optional<VerifiedRelease> release;  // the signed release the check accepted, or none
    // A repair of these files of the installed release, in place of an update.
    bool repair = false;
    std::optional<VerifiedRelease> installedRelease;
    std::vector<std::string> damagedFiles;
};

// UPDATE NOW, and RETRY after a failed download that still finds an update: resets the
// progress and the fail message, enters UPDATING..., logs "launch thread." and starts the worker.
// With damaged installed files and no update offered, the run is a repair of those files.
// Called only while no worker runs.
void startDownload(LauncherSession& session);

// RESUME: starts the worker again on the run that was paused, keeping what the screen shows
// until the worker reports anew. Called only while no worker runs.
void continueDownload(LauncherSession& session);

// The job startDownload hands the worker, from the session as it is now.
UpdateJob updateJobFor(const LauncherSession& session);

// The worker's run. Takes the data folder's lock for the whole run; another holder fails it as
// Busy. Plans the run from the check's verified release (or repairs the installed one's damaged
// files) and carries it out. progress is the session's, shared as atomics. The outcome is a kind
// of failure and a reason, no words: finishDownload chooses those.
platform::Result runUpdateDownload(const UpdateJob& job, DownloadProgress& progress);

// Once a frame: takes the outcome of a run that has ended and applies it.
void collectDownload(LauncherSession& session);

// A run's outcome into the session, the one place it reaches it: the words its kind of failure
// names (errorText, failMessage), then FAIL or SUCCESS.
void finishDownload(LauncherSession& session, const platform::Result& outcome);

// Asks a running transfer to stop (it keeps what arrived; an install already switching finishes
// first) and waits for the worker.
void stopDownload(LauncherSession& session);
