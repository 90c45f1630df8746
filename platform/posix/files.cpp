// Files and folders on POSIX: XDG folders, stat, mkdir, chmod, rename.
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

const char pathSeparator = '/';
const bool backslashSeparatesFolders = false;

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

Result resultOf(bool worked) {
    return worked ? success() : lastSystemError();
}

}  // namespace

std::string applicationDataFolder() {
    std::string xdg = environmentValue("XDG_DATA_HOME");
    if (!xdg.empty()) return withoutTrailingSlashes(xdg);
    std::string home = environmentValue("HOME");
    if (home.empty()) return std::string();
    return withoutTrailingSlashes(home) + "/.local/share";
}

std::string temporaryFolder() {
    std::string folder = environmentValue("TMPDIR");
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

PathKind pathKind(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::File;
}

long long availableSpace(const std::string& folder) {
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0) return -1;
    // Blocks free to an unprivileged user, in fragments: what a write can still use.
    return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
}

Result createDirectory(const std::string& path) {
    return resultOf(mkdir(path.c_str(), 0777) == 0);
}

Result setFileMode(const std::string& path, unsigned mode) {
    return resultOf(chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0);
}

Result removeFile(const std::string& path) {
    return resultOf(unlink(path.c_str()) == 0);
}

Result replaceFile(const std::string& from, const std::string& to) {
    return resultOf(std::rename(from.c_str(), to.c_str()) == 0);
}

}  // namespace platform
