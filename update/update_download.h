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
//
// With a signed release record (one the version check accepted), the record names the package
// instead of the file and size queries: no byte past its size is read, its SHA-256 must match,
// and every file in it must be the record's (name, size, mode, SHA-256) before anything is
// unpacked. After the install the record is kept as release.txt beside version.md5, written
// the same one-step way, before it.
DownloadOutcome downloadUpdate(const UpdateServer& server, const std::string& version, HttpClient& downloadClient,
                               std::atomic<std::int32_t>& packageSize, std::atomic<std::uint32_t>& packageReceived,
                               const std::string& releaseRecord = "");
