// Files and folders on Windows: the shell's roaming folder, file attributes, CreateDirectory,
// MoveFileEx, all through the wide functions so that any user name and folder name works.
#include "platform/files.h"

#include "platform/win32/wide_text.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

namespace platform {

const char pathSeparator = '\\';
const bool backslashSeparatesFolders = true;

namespace {

Result resultOf(bool worked) {
    return worked ? success() : lastSystemError();
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    return path;
}

// The folder above path, or empty when path is a root ("C:", "C:\", "\\server\share").
std::string parentOf(const std::string& folder) {
    std::size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos || separator == 0) return std::string();
    std::string parent = folder.substr(0, separator);
    if (parent.size() == 2 && parent[1] == ':') return std::string();
    return parent;
}

}  // namespace

std::string applicationDataFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
        return std::string();
    }
    return narrowed(buffer);
}

std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD capacity = sizeof buffer / sizeof buffer[0];
    DWORD length = GetTempPathW(capacity, buffer);
    // A path that does not fit the buffer reports its needed length instead of the path.
    if (length == 0 || length > capacity) return std::string();
    std::string folder = narrowed(std::wstring(buffer, length));
    if (folder.empty()) return folder;
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

// The user's own temporary folder: other users cannot write there.
std::string downloadFolder() {
    return temporaryFolder();
}

PathKind pathKind(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widened(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

long long regularFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widened(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (data.dwFileAttributes & notRegular) return -1;
    return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

long long availableSpace(const std::string& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(widened(folder).c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<long long>(available.QuadPart);
}

Result createDirectory(const std::string& path) {
    return resultOf(CreateDirectoryW(widened(path).c_str(), nullptr) != 0);
}

// New folders get the default security: the parent's, which in the user's profile is private.
Result createMissingFolders(const std::string& path) {
    if (pathKind(path) == PathKind::Directory) return success();
    const std::string folder = withoutTrailingSeparators(path);
    std::string parent = parentOf(folder);
    if (!parent.empty()) {
        Result made = createMissingFolders(parent);
        if (!made) return made;
    }
    if (CreateDirectoryW(widened(folder).c_str(), nullptr)) return success();
    Result failed = lastSystemError();
    // Another process may have made it meanwhile.
    return pathKind(folder) == PathKind::Directory ? success() : failed;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(widened(path).c_str(), widened(mode).c_str());
}

std::FILE* createNewFile(const std::string& path) {
    const std::wstring wide = widened(path);
    // DeleteFileW removes a link itself; CREATE_NEW then refuses whatever appeared meanwhile,
    // and FILE_FLAG_OPEN_REPARSE_POINT never follows one.
    if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        _close(fd);
        DeleteFileW(wide.c_str());
    }
    return file;
}

Result removeFile(const std::string& path) {
    return resultOf(DeleteFileW(widened(path).c_str()) != 0);
}

Result setFileMode(const std::string&, unsigned) {
    return success();
}

Result replaceFile(const std::string& from, const std::string& to) {
    return resultOf(MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0);
}

}  // namespace platform
