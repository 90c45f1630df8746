// Standard output on Windows: the C run-time takes _IOLBF for full buffering, so a redirected
// log would show nothing until the buffer fills or the launcher ends. Unbuffered, each printf
// still reaches the system as one write.
#include "platform/console.h"

#include <cstdio>

namespace platform {

void showLogLinesAtOnce() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace platform
