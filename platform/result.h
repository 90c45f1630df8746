// How a step that asks the system for something reports back: whether it worked and, when it
// did not, the system's own words for why (errno's text on POSIX, the error code on Windows),
// for the one log line that goes beside the launcher's own.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

struct Result {
    bool ok = true;
    std::string reason;  // empty when ok

    explicit operator bool() const { return ok; }
};

inline Result success() {
    return Result{};
}

inline Result failure(std::string reason) {
    return Result{false, std::move(reason)};
}

// The one log line that goes beside a specified one when a step failed: a tab, "reason: " and
// the reason. Prints nothing for a success.
inline void printReason(const Result& result) {
    if (!result.ok) std::printf("\treason: %s\n", result.reason.c_str());
}

// The failure the calling thread's last system call left (errno, or GetLastError on Windows).
Result lastSystemError();

}  // namespace platform
