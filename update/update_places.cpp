/*
 * Makes the download folder in steps that each run only if the one before succeeded: a path is
 * given, its folders exist, the folder is private.
 */
#include "update/update_places.h"

#include "platform/files.h"
#include "platform/result.h"

platform::Result makeDownloadFolder(const UpdatePlaces& places) {
    platform::Result made = places.downloadFolder.empty()
                                ? platform::failure("no download folder of the player's own")
                                : platform::createMissingFolders(places.downloadFolder);
    if (made) made = platform::makeFolderPrivate(places.downloadFolder);
    platform::printReason(made);
    return made;
}
