// The launcher's update thread: the worker that runs the update layer's download and leaves
// its outcome in LauncherState.
#pragma once

#include "launcher/failure_words.h"

// UPDATE NOW, and RETRY after a failed download that still finds an update: resets the
// progress, the fail message and the download flags, logs "launch thread." and starts the
// update thread. With damaged installed files and no update offered, the run is a repair of
// those files. Called only while no worker runs.
void startDownload();

// The update thread's entry. Takes the data folder's lock for the whole run; another holder
// fails the run with the fail message "Update in progress". Plans the run from the check's
// verified release (or the installed one, for a repair) and carries it out. Stores errorText
// (on a failure that names one), failMessage and downloadFailed first, then downloadDone with
// release, so a frame that sees downloadDone sees the rest.
void runUpdateDownload();
