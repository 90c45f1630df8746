// Files and folders on Windows: the shell's roaming folder, file attributes, CreateDirectory,
// MoveFileEx.
#include "platform/files.h"

#include <windows.h>
#include <shlobj.h>

namespace platform {

const char pathSeparator = '\\';
const bool backslashSeparatesFolders = true;

namespace {

Result resultOf(bool worked) {
    return worked ? success() : lastSystemError();
}

}  // namespace

std::string applicationDataFolder() {
    char buffer[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
        return std::string();
    }
    return std::string(buffer);
}

std::string temporaryFolder() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    // A path that does not fit the buffer reports its needed length instead of the path.
    if (length == 0 || length > sizeof buffer) return std::string();
    std::string folder(buffer, length);
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

PathKind pathKind(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

long long availableSpace(const std::string& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<long long>(available.QuadPart);
}

Result createDirectory(const std::string& path) {
    return resultOf(CreateDirectoryA(path.c_str(), nullptr) != 0);
}

Result setFileMode(const std::string&, unsigned) {
    return success();
}

Result removeFile(const std::string& path) {
    return resultOf(DeleteFileA(path.c_str()) != 0);
}

Result replaceFile(const std::string& from, const std::string& to) {
    return resultOf(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0);
}

}  // namespace platform
