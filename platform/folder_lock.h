// One process at a time per folder: an exclusive lock on a file inside it. The system drops
// the lock when the process ends however it ends, killed included, so a crash never leaves a
// folder locked. Two locks taken in one process on the same folder exclude each other too.
#pragma once

#include "platform/result.h"

#include <string>

namespace platform {

// The lock file's name inside the folder.
extern const char* const folderLockName;

enum class LockOutcome {
    Taken,          // this object holds the lock until release() or its end
    HeldElsewhere,  // another holder has it (another process, or another object)
    Failed,         // the lock file could not be opened or locked
};

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Tries once, without waiting, to lock folder (a path ending in a separator) through the
    // file folderLockName inside it, made when missing; anything else at that name (a link, a
    // folder) is removed first, as a link, never followed. A lock already held by this object is
    // released first. lastResult() says why when the lock was not taken.
    LockOutcome tryTake(const std::string& folder);
    void release();
    bool held() const;
    const Result& lastResult() const { return m_result; }

private:
    // POSIX: a file descriptor; Windows: a HANDLE. -1 / INVALID_HANDLE_VALUE when none.
    long long m_handle = -1;
    Result m_result;
};

}  // namespace platform
