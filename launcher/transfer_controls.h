// What the player does to a running update on UPDATING...: PAUSE and RESUME, and the speed
// limit. Called on the frame thread only.
//
// PAUSE asks the running transfer to stop as closing the window does: the connection closes
// within about 200 ms and the part and its resume record stay in the download folder. The run's
// Stopped outcome then ends the worker without FAIL, and RESUME starts a new run, which takes
// the part up with a range request as a new start of the launcher would. A run that ends
// otherwise while a pause is asked (it was already unpacking, or it failed) is taken as usual.
#pragma once

#include "platform/result.h"

#include <string>

class LauncherSession;

// Whether a pause is asked or in place: the screen shows PAUSED and the button RESUME.
bool downloadPaused(const LauncherSession& session);
// The button's label: "PAUSE" or "RESUME".
const char* pauseButtonLabel(const LauncherSession& session);
// PAUSE or RESUME, whichever the button shows. RESUME waits for the paused run to have ended.
void pauseOrResume(LauncherSession& session);
// What stands in the speed line's place while the transfer is held: "PAUSED", or
// "RETRYING IN n S" while a dropped transfer waits to be tried again; empty otherwise.
std::string heldTransferLine(const LauncherSession& session);
// The name of the stage the bytes on the screen count in, above the percentage: "WHOLE PACKAGE"
// once the run fetches the whole package after ranges could not serve, "FROM THE START" once
// the count went back within the run; empty in the run's first stage. Follows received, the
// count this frame shows, so that a count that goes back is seen.
std::string transferStageLine(LauncherSession& session, std::uint64_t received);
// Whether outcome is the end of a run the player paused: then the screen stays UPDATING...
bool endsPausedRun(LauncherSession& session, const platform::Result& outcome);

// The limit as the button shows it, and the next one on a click: the running transfer takes it
// at its next read, and the data folder's settings file keeps it for the next start.
std::string limitButtonLabel(const LauncherSession& session);
void stepDownloadLimit(LauncherSession& session);
// Reads the kept limit into the session and the transfers' setting.
void loadDownloadLimit(LauncherSession& session);
