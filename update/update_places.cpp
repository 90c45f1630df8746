#include "update/update_places.h"

#include "platform/files.h"
#include "platform/result.h"

void makeDownloadFolder(const UpdatePlaces& places) {
    if (!places.downloadFolder.empty()) platform::printReason(platform::createMissingFolders(places.downloadFolder));
}
