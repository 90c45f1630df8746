/*
 * Builds the game's path from the data folder and a given executable name, to test for the file or
 * start it there.
 */
#include "install/game_launch.h"

#include "install/data_folder.h"
#include "platform/files.h"
#include "platform/process.h"

#include <cstdio>

bool checkIfGameExists(const std::string& gameExeName) {
    // The name is appended as is, so the data folder's path must already end in a separator.
    std::string game = getDataFolder() + gameExeName;
    bool exists = platform::pathKind(game) == platform::PathKind::File;
    std::printf("checkIfGameExists() == %i\n", exists ? 1 : 0);
    return exists;
}

platform::Result executeGame(const std::string& gameExeName) {
    std::printf("executeGame()\n");
    std::string workingDirectory = getDataFolder();
    std::string game = getDataFolder() + gameExeName;
    // Flushed first: the game inherits standard output and its lines must follow ours.
    std::fflush(stdout);
    platform::Result started = platform::startProgram(game, workingDirectory);
    // Reached after a successful start too, not just a refused one.
    platform::printReason(started);
    return started;
}
