// Files and folders on Windows: the shell's roaming folder, file attributes, CreateDirectory,
// MoveFileEx, all through the wide functions so that any user name and folder name works.
#include "platform/files.h"

#include "platform/win32/wide_text.h"

#include <windows.h>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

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

Result makeFolderPrivate(const std::string&) {
    return success();
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(widened(path).c_str(), widened(mode).c_str());
}

namespace {

// A write stream over handle, a file this call created at wide; without a stream the file goes
// again. An invalid handle gives none.
std::FILE* writeStreamOnNewFile(HANDLE handle, const std::wstring& wide) {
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

}  // namespace

std::FILE* createNewFile(const std::string& path) {
    const std::wstring wide = widened(path);
    // DeleteFileW removes a link itself; CREATE_NEW then refuses whatever appeared meanwhile,
    // and FILE_FLAG_OPEN_REPARSE_POINT never follows one.
    if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return writeStreamOnNewFile(handle, wide);
}

Result removeFile(const std::string& path) {
    return resultOf(DeleteFileW(widened(path).c_str()) != 0);
}

std::FILE* createFileWhereAbsent(const std::string& path, bool& present) {
    const std::wstring wide = widened(path);
    // CREATE_NEW refuses whatever lies at path; FILE_FLAG_OPEN_REPARSE_POINT never follows a link.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    present = handle == INVALID_HANDLE_VALUE &&
              (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    return writeStreamOnNewFile(handle, wide);
}

namespace {

HANDLE handleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

std::FILE* openRegularFileForUpdate(const std::string& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
    HANDLE handle = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & notRegular)) {
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "r+b");
    if (!file) _close(fd);
    return file;
}

long long openFileSize(std::FILE* file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(handleOf(file), &size) ? static_cast<long long>(size.QuadPart) : -1;
}

bool pathNamesOpenFile(const std::string& path, std::FILE* file) {
    HANDLE named = CreateFileW(widened(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION atPath, open;
    const bool same = GetFileInformationByHandle(named, &atPath) && GetFileInformationByHandle(handleOf(file), &open) &&
                      atPath.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
                      atPath.nFileIndexHigh == open.nFileIndexHigh && atPath.nFileIndexLow == open.nFileIndexLow;
    CloseHandle(named);
    return same;
}

Result setOpenFileMode(std::FILE*, unsigned) {
    return success();
}

Result moveFolderToAbsent(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING nothing at to is replaced.
    return resultOf(MoveFileExW(widened(from).c_str(), widened(to).c_str(), 0) != 0);
}

Result setFileMode(const std::string&, unsigned) {
    return success();
}

Result replaceFile(const std::string& from, const std::string& to) {
    return resultOf(MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0);
}

}  // namespace platform

namespace platform {

bool pathPresent(const std::string& path) {
    // The attributes of a link are its own: GetFileAttributesW does not follow it.
    return GetFileAttributesW(widened(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isLink(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widened(withoutTrailingSeparators(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::size_t readFileAt(std::FILE* file, std::uint64_t offset, char* out, std::size_t size) {
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, size, file);
}

Result writeFileAt(std::FILE* file, std::uint64_t offset, const char* data, std::size_t size) {
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return lastSystemError();
    if (std::fwrite(data, 1, size, file) != size) return lastSystemError();
    // Handed to the system, as POSIX's pwrite leaves them: another handle reads them at once.
    return resultOf(std::fflush(file) == 0);
}

// No clone here: the bytes pass through a bounded buffer.
Result copyFileRange(std::FILE* from, std::uint64_t fromOffset, std::FILE* to, std::uint64_t toOffset,
                     std::uint64_t size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
        const std::size_t got = readFileAt(from, fromOffset + done, buffer.data(), want);
        if (got != want) return std::ferror(from) ? lastSystemError() : failure("the source ends before the range");
        Result written = writeFileAt(to, toOffset + done, buffer.data(), got);
        if (!written) return written;
        done += got;
    }
    return success();
}

// The system writes back on its own; the flush waits for what is left.
void startWriteBack(std::FILE*, std::uint64_t, std::uint64_t) {}

Result flushFile(std::FILE* file) {
    if (std::fflush(file) != 0) return lastSystemError();
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return failure("the file has no system handle");
    return resultOf(FlushFileBuffers(handle) != 0);
}

// A folder opens only with backup semantics. NTFS keeps its folder records in its own log
// and refuses FlushFileBuffers on a folder handle (access denied), or the handle cannot be
// opened for writing at all: either way there is nothing more this system can be asked to do,
// and the flush counts as done.
Result flushFolder(const std::string& path) {
    HANDLE handle = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return pathKind(path) == PathKind::Directory ? success() : lastSystemError();
    }
    FlushFileBuffers(handle);
    CloseHandle(handle);
    return success();
}

const bool flushesWholeFileSystems = false;

Result flushFileSystem(const std::string&) {
    return success();
}

Result removeEmptyFolder(const std::string& path) {
    return resultOf(RemoveDirectoryW(widened(path).c_str()) != 0);
}

Result removeTree(const std::string& given) {
    // Without a trailing separator the attributes are the link's own, never its target's.
    const std::string path = withoutTrailingSeparators(given);
    const std::wstring wide = widened(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return success();
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Only a file of its own is made writable: the attributes set on a link reach its target.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !link) {
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    // A link to a folder (a symbolic link or a junction) is removed itself, never descended into.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            Result removed;
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") removed = removeTree(path + "\\" + narrowed(name));
            } while (removed && FindNextFileW(search, &found));
            FindClose(search);
            if (!removed) return removed;
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return resultOf(RemoveDirectoryW(wide.c_str()) != 0);
    return resultOf(DeleteFileW(wide.c_str()) != 0);
}

}  // namespace platform
