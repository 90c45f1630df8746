// The failure a Winsock call left, from its error code (WSAGetLastError, SO_ERROR).
#pragma once

#include "platform/result.h"

#include <string>

namespace platform {

inline Result socketFailure(int error) {
    return failure("Windows error " + std::to_string(error));
}

}  // namespace platform
