// The folder lock on POSIX: flock on the lock file. flock belongs to the open file, so two
// opens in one process exclude each other as two processes do, and closing the descriptor
// (or the process's end) drops it.
#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

const char* const folderLockName = ".kelvarin-lock";

Result FolderLock::tryTake(const std::string& folder) {
    release();
    const std::string path = folder + folderLockName;
    // Never through a link, and not inherited by the game the launcher starts later.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return lastSystemError();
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
