// Where an update reads and writes: handed down by the launcher, which asks the system once,
// so that nothing in the update layer looks the folders up itself and a test names its own.
#pragma once

#include "platform/result.h"

#include <string>

struct UpdatePlaces {
    // The player's data folder: the installed game, version.md5 and release.txt. It exists and
    // ends in the platform's separator.
    std::string dataFolder;
    // The user's private download folder (test.zip and its part); it ends in the platform's
    // separator and is made, with its parents, when a download needs it. Empty when the user
    // has no home: nothing is downloaded then.
    std::string downloadFolder;
};

// Makes places.downloadFolder, with its parents, when a download needs it (it may have been
// removed since the launcher started), and makes it the player's alone: in a folder open to
// others what the launcher downloads could be swapped. A folder that cannot be made or made
// private is not used: the failure, logged here, says why.
[[nodiscard]] platform::Result makeDownloadFolder(const UpdatePlaces& places);
