// Whether the game is installed in the data folder, and starting it.
#pragma once

#include "platform/result.h"

#include <string>

// True when the game executable gameExeName is in the data folder and is not a directory.
// Logs the answer; may create the data folder.
bool checkIfGameExists(const std::string& gameExeName);

// Logs "executeGame()" and starts the game with the data folder as its working directory. The
// game outlives the launcher. A start the system refused is logged with its reason and
// returned; closing the launcher is the caller's.
platform::Result executeGame(const std::string& gameExeName);
