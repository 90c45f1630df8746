// The launcher's update worker: runs the update layer's download (or the repair of damaged
// installed files) on a thread of its own and hands its outcome back through the session's
// mailbox.
#pragma once

#include "update/update_download.h"
#include "update/update_query.h"

#include <string>
#include <vector>

class LauncherSession;

// What a run is handed when it starts: copies, so that the worker reads nothing of the session.
struct UpdateJob {
    UpdateServer server;
    std::string version;        // the version offered, written to version.md5 after the install
    std::string releaseRecord;  // the signed record the check accepted, or empty
    // A repair of these files of the installed release (its record as release.txt holds it),
    // in place of an update.
    bool repair = false;
    std::string installedRecordText;
    std::vector<std::string> damagedFiles;
};

// UPDATE NOW, and RETRY after a failed download that still finds an update: resets the
// progress and the fail message, enters UPDATING..., logs "launch thread." and starts the worker.
// With damaged installed files and no update offered, the run is a repair of those files.
// Called only while no worker runs.
void startDownload(LauncherSession& session);

// The job startDownload hands the worker, from the session as it is now.
UpdateJob updateJobFor(const LauncherSession& session);

// The worker's run. Takes the data folder's lock for the whole run; another holder fails the
// run with the fail message "Update in progress". progress is the session's, shared as atomics.
DownloadOutcome runUpdateDownload(const UpdateJob& job, DownloadProgress& progress);

// Once a frame: takes the outcome of a run that has ended and applies it.
void collectDownload(LauncherSession& session);

// A run's outcome into the session: the message it names (errorText, failMessage), then FAIL or
// SUCCESS.
void finishDownload(LauncherSession& session, const DownloadOutcome& outcome);

// Asks a running transfer to stop (it keeps what arrived; an install already switching finishes
// first) and waits for the worker.
void stopDownload(LauncherSession& session);
