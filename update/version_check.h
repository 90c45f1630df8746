// The version check: compares the installed version string (version.md5 in the data folder)
// with the update server's and fetches the update text.
#pragma once

#include "update/update_query.h"

#include <string>

// What one check found. The launcher keeps it in its record.
struct VersionCheckResult {
    bool updateAvailable = false;  // no local record, another server string, or a failed query
    std::string httpErrorText;     // "HTTP ERROR " and the status of a failed version query
    std::string versionHash;       // the local string, replaced by the server's when they differ
    bool textAnswered = false;     // the text query answered 200 ...
    std::string updateText;        // ... with this body
};

// Logs "retryHttp()" and the check's lines, and sends two or three version queries and the
// text query, each on a new client. Safe on any one thread at a time; shares nothing.
VersionCheckResult checkVersion(const UpdateServer& server);
