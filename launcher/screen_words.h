// The messages the launcher itself puts on its screens. Failures the layers below report reach
// the screens only through the launcher, which chooses these words for them.
#pragma once

// ERROR: another launcher is updating the same data folder (also FAIL's message, when it began
// while this one's run waited for the folder).
inline constexpr const char* updateInProgress = "Update in progress";
// ERROR: PLAY NOW or SKIP found no game executable in the data folder.
inline constexpr const char* noGameData = "No game data";
// ERROR: the system refused to start the game.
inline constexpr const char* gameNotStarted = "Game not started";
// In the title's place while a version check runs.
inline constexpr const char* checkingTitle = "CHECKING...";
