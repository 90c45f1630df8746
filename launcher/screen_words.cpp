/*
 * Turns a run's failure kind into at most one text, either for the ERROR screen or for the line
 * under FAIL.
 */
#include "launcher/screen_words.h"

FailureWords failureWords(const platform::Result& run) {
    switch (run.kind) {
    case platform::Failure::Refused: return {urlError, ""};
    case platform::Failure::DiskFull: return {"", diskFull};
    case platform::Failure::Busy: return {"", updateInProgress};
    case platform::Failure::UnknownFormat: return {"", packageNotSupported};
    default: return {"", ""};
    }
}
