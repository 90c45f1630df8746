// How a step reports back: whether it worked and, when it did not, what kind of failure it was
// (decided where the failing call was made, while the system's error is still the one it left)
// and the system's own words for why (errno's text on POSIX, the error code on Windows), for
// the one log line that goes beside the launcher's own. Callers above turn the kind into what a
// player reads; the reason goes to the log only.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// What kind of failure ended a step. Only the launcher's top layer turns these into words.
enum class Failure {
    None,         // it worked
    Failed,       // anything not named below
    DiskFull,     // the disk, or the user's quota, had no room for what was written
    Stopped,      // the caller's stop flag ended it; what was done so far is kept
    Refused,      // what it was handed cannot be used as given (an address, a path, a record)
    Busy,         // another holder has what it needs (a folder's lock)
    Unsupported,  // the other side does not offer what was asked in the form it was asked
    UnknownFormat,  // what it was handed is in a form this program does not read (an encrypted
                    // or otherwise compressed zip entry)
};

// ok and kind always agree: a Result is made by success() or failure() only.
struct [[nodiscard]] Result {
    bool ok = true;
    Failure kind = Failure::None;
    std::string reason;  // empty when ok

    explicit operator bool() const { return ok; }
};

inline Result success() {
    return Result{};
}

inline Result failure(std::string reason, Failure kind = Failure::Failed) {
    return Result{false, kind == Failure::None ? Failure::Failed : kind, std::move(reason)};
}

// The one log line that goes beside a specified one when a step failed: a tab, "reason: " and
// the reason. Prints nothing for a success.
inline void printReason(const Result& result) {
    if (!result.ok) std::printf("\treason: %s\n", result.reason.c_str());
}

// The failure the calling thread's last system call left (errno, or GetLastError on Windows),
// as DiskFull when that call found no room on the disk (or over the user's quota), else
// Failed. Call it right after the failing call: any call in between may change the error.
Result lastSystemError();

}  // namespace platform
