// Whether the game is installed in the data folder, and starting it.
#pragma once

// True when the game executable (LauncherState::gameExeName) is in the data folder and is not
// a directory. Logs the answer; may create the data folder.
bool checkIfGameExists();

// Starts the game with the data folder as its working directory, then exitUpdater(). The game
// outlives the launcher; whether it started is not reported.
void executeGame();
