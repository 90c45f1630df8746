#include "platform/result.h"

#include <cerrno>
#include <windows.h>

namespace platform {

// The code alone: it reads the same on every Windows language, and a player's report of it
// can be looked up. The C library's writes leave ENOSPC in errno on a full disk.
Result lastSystemError() {
    const DWORD error = GetLastError();
    const bool diskFull = errno == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return failure("Windows error " + std::to_string(error), diskFull ? Failure::DiskFull : Failure::Failed);
}

}  // namespace platform
