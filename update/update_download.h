// The update download: fetches the package, saves and unpacks it, and records the new version.
// It runs on the launcher's update thread.
#pragma once

#include "update/http_client.h"
#include "update/update_query.h"

#include <atomic>
#include <cstdint>
#include <string>

// How the download ended. errorText is the message a failed run leaves ("URL ERROR" when the
// server named no package), empty otherwise.
struct DownloadOutcome {
    bool failed = false;
    std::string errorText;
};

// Asks server for the package's path and size, fetches it through downloadClient (whose
// received-bytes counter other threads may read meanwhile) into test.zip in the temporary
// folder, unpacks it into the data folder and writes version to version.md5 (through a file
// beside it, replaced in one step). The run fails, and records no version, when any of these
// steps fails, the record included. packageSize receives the announced size as soon as it is
// known, for another thread to read.
DownloadOutcome downloadUpdate(const UpdateServer& server, const std::string& version, HttpClient& downloadClient,
                               std::atomic<std::int32_t>& packageSize);
