// The folder lock on Windows: LockFileEx on the lock file's first byte. The lock belongs to
// the handle, so two handles in one process exclude each other as two processes do, and
// closing the handle (or the process's end) drops it.
#include "platform/folder_lock.h"

#include "platform/files.h"
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

const char* const folderLockName = ".kelvarin-lock";

namespace {

HANDLE handleOf(long long value) {
    return value == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value));
}

// Whatever stands at path that is not a plain file (a folder, a link, a junction) would make
// every open fail or lock another file: it is removed (a link itself, never what it points to).
// A plain file stays, since another launcher may hold its lock.
Result clearNonFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(widened(path).c_str());
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & notPlain)) return success();
    return removeTree(path);
}

}  // namespace

Result FolderLock::tryTake(const std::string& folder) {
    release();
    const std::string path = folder + folderLockName;
    Result cleared = clearNonFile(path);
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted after the clearing is opened itself, never followed.
    HANDLE file = cleared ? CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                          : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return cleared ? lastSystemError() : cleared;
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        Result failed = busy ? failure("another launcher holds " + path, Failure::Busy) : lastSystemError();
        CloseHandle(file);
        return failed;
    }
    m_handle = static_cast<long long>(reinterpret_cast<INT_PTR>(file));
    return success();
}

void FolderLock::release() {
    if (m_handle == -1) return;
    CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

bool FolderLock::held() const {
    return m_handle != -1;
}

}  // namespace platform
