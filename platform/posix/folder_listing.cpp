// Folder listing on POSIX: readdir.
#include "platform/folder_listing.h"

#include <dirent.h>

namespace platform {

// Collects a folder's names in one pass of readdir; a folder that opendir cannot open gives the
// same empty list as one holding nothing.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

}  // namespace platform
