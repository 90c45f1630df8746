/*
 * Maps a run's failure kind to player-facing words, filling at most one of the two texts.
 */
#include "launcher/failure_words.h"

FailureWords failureWords(const platform::Result& run) {
    switch (run.kind) {
    case platform::Failure::Refused: return {"URL ERROR", ""};
    case platform::Failure::DiskFull: return {"", "DISK FULL"};
    case platform::Failure::Busy: return {"", updateInProgress};
    default: return {"", ""};
    }
}
