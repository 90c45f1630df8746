#include "install/game_launch.h"

#include "install/data_folder.h"
#include "launcher/launcher_state.h"
#include "launcher/shell.h"
#include "platform/platform.h"

#include <cstdio>

bool checkIfGameExists() {
    std::string game = getDataFolder() + launcherState().gameExeName;
    bool exists = platform::pathKind(game) == platform::PathKind::File;
    std::printf("checkIfGameExists() == %i\n", exists ? 1 : 0);
    return exists;
}

void executeGame() {
    std::printf("executeGame()\n");
    std::string workingDirectory = getDataFolder();
    std::string game = getDataFolder() + launcherState().gameExeName;
    // Flushed first: the game inherits standard output and its lines must follow ours.
    std::fflush(stdout);
    platform::startProgram(game, workingDirectory);
    exitUpdater();
}
