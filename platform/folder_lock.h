// One process at a time per folder: an exclusive lock on a file inside it. The system drops
// the lock when the process ends however it ends, killed included, so a crash never leaves a
// folder locked. Two locks taken in one process on the same folder exclude each other too.
#pragma once

#include "platform/result.h"

#include <string>

namespace platform {

// The lock file's name inside the folder.
extern const char* const folderLockName;

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Tries once, without waiting, to lock folder (a path ending in a separator) through the
    // file folderLockName inside it, made when missing; anything else at that name (a link, a
    // folder) is removed first, as a link, never followed. A lock already held by this object is
    // released first. Success: this object holds the lock until release() or its end; Busy:
    // another holder has it (another process, or another object); Failed: the lock file could
    // not be opened or locked.
    Result tryTake(const std::string& folder);
    void release();
    bool held() const;

private:
    // POSIX: a file descriptor; Windows: a HANDLE. -1 / INVALID_HANDLE_VALUE when none.
    long long m_handle = -1;
};

}  // namespace platform
