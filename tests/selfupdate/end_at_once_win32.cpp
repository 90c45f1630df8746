#include "tests/selfupdate/end_at_once.h"

#include <windows.h>

#include <cstdlib>

void endAtOnce() {
    // 137, the status a shell gives a process killed by SIGKILL, so both builds end alike.
    TerminateProcess(GetCurrentProcess(), 137);
    std::abort();  // not reached: the call does not return for the process itself
}
