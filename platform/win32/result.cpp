#include "platform/result.h"

#include <windows.h>

namespace platform {

// The code alone: it reads the same on every Windows language, and a player's report of it
// can be looked up.
Result lastSystemError() {
    return failure("Windows error " + std::to_string(GetLastError()));
}

}  // namespace platform
