// The folder lock on Windows: LockFileEx on the lock file's first byte. The lock belongs to
// the handle, so two handles in one process exclude each other as two processes do, and
// closing the handle (or the process's end) drops it.
#include "platform/folder_lock.h"

#include "platform/win32/wide_text.h"

#include <windows.h>

namespace platform {

const char* const folderLockName = ".kelvarin-lock";

namespace {

HANDLE handleOf(long long value) {
    return value == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value));
}

}  // namespace

Result FolderLock::tryTake(const std::string& folder) {
    release();
    const std::string path = folder + folderLockName;
    HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastSystemError();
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
