// The folder lock on POSIX: flock on the lock file. flock belongs to the open file, so two
// opens in one process exclude each other as two processes do, and closing the descriptor
// (or the process's end) drops it.
#include "platform/folder_lock.h"

#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char* const folderLockName = ".kelvarin-lock";

namespace {

// Whatever stands at path that is not a regular file (a link, a folder) would make every open
// fail and keep the folder unlocked for good: it is removed (a link itself, never what it
// points to). A regular file stays, since another launcher may hold its lock.
Result clearNonFile(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return success();
    return removeTree(path);
}

}  // namespace

Result FolderLock::tryTake(const std::string& folder) {
    release();
    const std::string path = folder + folderLockName;
    Result cleared = clearNonFile(path);
    // Never through a link, and not inherited by the game the launcher starts later.
    int fd = cleared ? ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    if (fd < 0) return cleared ? lastSystemError() : cleared;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        Result failed = busy ? failure("another launcher holds " + path, Failure::Busy) : lastSystemError();
        ::close(fd);
        return failed;
    }
    m_handle = fd;
    return success();
}

void FolderLock::release() {
    if (m_handle < 0) return;
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool FolderLock::held() const {
    return m_handle >= 0;
}

}  // namespace platform
