// What the screens say about a failed update run: the update layer reports kinds of failure,
// and only here do they become words a player reads.
#pragma once

#include "platform/result.h"

#include <string>

// What a launcher shows when another one is updating the same data folder.
inline constexpr const char* updateInProgress = "Update in progress";

struct FailureWords {
    std::string errorText;    // the ERROR screen's text ("URL ERROR"); empty: the run's screen stays FAIL
    std::string failMessage;  // the line under FAIL's title ("DISK FULL"); empty for none
};

// Refused (no package that can be asked for): "URL ERROR" on the ERROR screen; DiskFull: "DISK
// FULL" under FAIL; Busy (another launcher holds the data folder): "Update in progress" under
// FAIL; anything else, a success included, no words.
FailureWords failureWords(const platform::Result& run);
