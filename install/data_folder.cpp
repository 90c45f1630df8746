#include "install/data_folder.h"

#include "platform/files.h"

#include <cstdio>

namespace {

// Without an application-data folder (no HOME on POSIX) the temporary folder stands in,
// so that the launcher never writes to the file system's root or its working directory.
std::string dataFolderBase() {
    std::string base = platform::applicationDataFolder();
    if (!base.empty()) return base;
    std::string temp = platform::temporaryFolder();
    temp.pop_back();
    return temp;
}

}  // namespace

std::string getDataFolder() {
    const std::string base = dataFolderBase();
    std::string folder = base + platform::pathSeparator + "Kelvarin";
    if (platform::pathKind(folder) != platform::PathKind::Directory) {
        std::printf("Directory does not exist.\n");
        // A new account may have no application-data folder yet. Should making it fail, the
        // data folder's own line below tells, with its reason.
        (void)platform::createMissingFolders(base);
        makeDirectory(folder);
    }
    return folder + platform::pathSeparator;
}

std::string getTempFolder() {
    const std::string folder = platform::downloadFolder();
    if (folder.empty()) return folder;
    platform::Result made = platform::createMissingFolders(folder);
    // A folder that was there already may be open to others, who could then swap what the
    // launcher downloads: it becomes the player's alone, or is not used.
    if (made) made = platform::makeFolderPrivate(folder);
    platform::printReason(made);
    return made ? folder : std::string();
}

void makeDirectory(const std::string& path) {
    platform::Result made = platform::createDirectory(path);
    if (made) {
        std::printf("Successfully created directory: %s\n", path.c_str());
    } else {
        std::printf("Failed to create directory: %s\n", path.c_str());
        platform::printReason(made);
    }
}
