/*
 * Turns the errno of a failed call into a Result, telling lack of room apart.
 */
#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace platform {

Result lastSystemError() {
    const int error = errno;
    const Failure kind = error == ENOSPC || error == EDQUOT ? Failure::DiskFull : Failure::Failed;
    return failure(std::strerror(error), kind);
}

}  // namespace platform
