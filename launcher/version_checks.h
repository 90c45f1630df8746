// The version check as the launcher runs it: the check itself is the update layer's; its
// results are kept in the session and choose the next phase. Every function here runs on the
// frame thread.
#pragma once

#include "launcher/phase.h"

class LauncherSession;
struct FinishedCheck;

// Runs the check to its end on the calling thread and applies its results, as the start-up
// check does when there is no window to keep drawing.
void retryHttp(LauncherSession& session, bool atStartUp = false);

// Starts the same check on a thread of its own, for the start-up and for RETRY: the frame loop
// keeps drawing and handling the close box meanwhile, and the screens show "CHECKING..." until
// the results are applied. Does nothing while a check is running.
void startVersionCheck(LauncherSession& session, bool atStartUp = false);
bool versionCheckRunning(const LauncherSession& session);

// Once a frame: applies the results of a check that has ended. A check still running when the
// launcher ends is abandoned: nothing waits for it.
void collectVersionCheck(LauncherSession& session);

// Stores a check's results and moves on from the phase it was started in: from the start-up
// (the version string is logged, the installed files' sizes checked) and from HTTP ERROR to the
// screen the results select; from FAIL the download starts again while the check still finds
// an update or a repair to do. From any of the three, a release that needs a newer launcher
// holds everything for the launcher's own update (self_update_run.h). A phase the player
// reached meanwhile (ERROR) stays.
void applyCheck(LauncherSession& session, const FinishedCheck& check);

// Whether HTTP ERROR offers offline play: the game is looked for (and logged) when the stored
// results show an HTTP error and offline play is built in, and its kept requirement is read.
void lookUpOfflinePlay(LauncherSession& session);

// The screen a check's stored results select: HTTP ERROR for a failed query, NEW UPDATE
// AVAILABLE for an update or damaged installed files, otherwise "Nothing new".
Phase phaseForResults(const LauncherSession& session);
