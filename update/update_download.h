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

// Asks server for the package's path and size, fetches it through downloadClient into
// test.zip in the temporary folder, unpacks it into the data folder and writes version to
// version.md5 (through a file beside it, replaced in one step; a record that cannot be
// written fails the run). A version of 32 hex digits is the package's MD5: a package with another one
// fails the run. A path the server names is percent-encoded where a request line needs it; one
// with CR, LF or NUL fails the run with "URL ERROR". packageSize receives the announced size as
// soon as it is known and packageReceived the package's body bytes as they arrive, for another
// thread to read.
DownloadOutcome downloadUpdate(const UpdateServer& server, const std::string& version, HttpClient& downloadClient,
                               std::atomic<std::int32_t>& packageSize, std::atomic<std::uint32_t>& packageReceived);
