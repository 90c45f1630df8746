// The launcher's update thread: the worker that runs the update layer's download and leaves
// its outcome in LauncherState.
#pragma once

// UPDATE NOW: sets the download flags, logs "launch thread." and starts the update thread.
// Called at most once per run (the screens offer no second UPDATE NOW once a download began).
void startDownload();

// The update thread's entry. Stores errorText (on a failure that names one) and downloadFailed
// first, then downloadDone with release, so a frame that sees downloadDone sees the rest.
void runUpdateDownload();
