/*
 * Asks for both folders on each call and keeps neither.
 */
#include "launcher/places.h"

#include "install/data_folder.h"
#include "platform/files.h"

UpdatePlaces launcherPlaces() {
    return UpdatePlaces{getDataFolder(), platform::downloadFolder()};
}
