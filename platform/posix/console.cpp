// Standard output on POSIX: line buffering does what it says.
#include "platform/console.h"

#include <cstdio>

namespace platform {

void showLogLinesAtOnce() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace platform
