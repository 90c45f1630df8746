#include "tests/selfupdate/end_at_once.h"

#include <csignal>
#include <cstdlib>

void endAtOnce() {
    std::raise(SIGKILL);
    std::abort();  // not reached: SIGKILL cannot be caught
}
