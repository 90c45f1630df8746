// The messages the launcher itself puts on its screens. Failures the layers below report reach
// the screens only through the launcher, which chooses these words for them: the update layer
// reports a kind of failure, and failureWords alone turns it into what a player reads.
#pragma once

#include "platform/result.h"

#include <string>

// ERROR: another launcher is updating the same data folder (also FAIL's message, when it began
// while this one's run waited for the folder).
inline constexpr const char* updateInProgress = "Update in progress";
// ERROR: PLAY NOW or SKIP found no game executable in the data folder.
inline constexpr const char* noGameData = "No game data";
// ERROR: the system refused to start the game.
inline constexpr const char* gameNotStarted = "Game not started";
// ERROR: the server named no package that can be asked for.
inline constexpr const char* urlError = "URL ERROR";
// ERROR: the launcher updated itself for the game's release, which the next start installs.
inline constexpr const char* restartLauncher = "Restart the launcher";
// HTTP ERROR: the game's release needs a newer launcher than this one could update itself to.
inline constexpr const char* launcherTooOld = "LAUNCHER TOO OLD";
// FAIL: a disk had too little room for the update.
inline constexpr const char* diskFull = "DISK FULL";
// FAIL: the package holds an entry in a form the launcher cannot unpack (encrypted, or
// compressed by another method than deflate).
inline constexpr const char* packageNotSupported = "PACKAGE NOT SUPPORTED";
// In the title's place while a version check runs.
inline constexpr const char* checkingTitle = "CHECKING...";

// What the screens say about a failed update run.
struct FailureWords {
    std::string errorText;    // the ERROR screen's text ("URL ERROR"); empty: the run's screen stays FAIL
    std::string failMessage;  // the line under FAIL's title ("DISK FULL"); empty for none
};

// Refused (no package that can be asked for): "URL ERROR" on the ERROR screen; DiskFull: "DISK
// FULL" under FAIL; Busy (another launcher holds the data folder): "Update in progress" under
// FAIL; UnknownFormat: "PACKAGE NOT SUPPORTED" under FAIL; anything else, a success included,
// no words.
FailureWords failureWords(const platform::Result& run);
