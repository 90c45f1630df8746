// Checking the installed game against the signed record it was installed from: by size right
// after the start-up check, then in full on a thread of its own while "Nothing new" shows.
// Damaged or missing files offer the repair on the NEW UPDATE AVAILABLE screen. Every function
// here runs on the frame thread.
#pragma once

#include <cstddef>
#include <string>

class LauncherSession;

// After the start-up check, when its results select "Nothing new" and the installed record is a
// good signed one: the record's files are compared by size, under the data folder's lock
// (skipped while another launcher holds it). Files of the wrong size offer the repair at once;
// the full check is then due for the files of the right size.
void checkInstalledSizes(LauncherSession& session);

// Starts the full check when it is due: called once the window is open. It reads at most the
// session's rate (the build's KELVARIN_REPAIR_READ_RATE) and goes on whether frames are drawn
// or not.
void startContentCheck(LauncherSession& session);

// Once a frame: takes the full check's answer once it has ended. Damage it found offers the
// repair while the launcher shows "Nothing new", or joins the repair on offer while UPDATE NOW
// has not been pressed, so that the repair mends every file found by then.
void collectContentCheck(LauncherSession& session);

// Asks a running full check to stop and waits for its thread, which ends within about a tenth
// of a second.
void stopContentCheck(LauncherSession& session);

// What NEW UPDATE AVAILABLE shows in place of the update text: "REPAIR#<count> FILES DAMAGED".
std::string repairText(std::size_t damagedCount);
