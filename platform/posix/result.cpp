#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace platform {

Result lastSystemError() {
    return failure(std::strerror(errno));
}

}  // namespace platform
