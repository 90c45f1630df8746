// Installing chosen entries of a signed release's package, fetched by HTTP byte ranges from the
// package itself, so that an update or a repair moves only the files that changed or broke.
#pragma once

#include "net/http_client.h"
#include "update/update_download.h"
#include "update/update_query.h"

#include <string>
#include <vector>

// Installs the entries neededNames (names of recordText's entry= lines) of the package that
// recordText names, keeping every other file in the data folder as it is, and writes
// recordText as release.txt and its version to version.md5 last, as downloadUpdate does.
//
// recordText is a signed release record its caller has already judged (the offered one, or
// the installed release.txt); its file= is fetched from server's host as downloadUpdate fetches
// it, through client. The package's end records and central directory come first, then each
// needed entry's local header and data (spans closer than 64 KiB in one request). The fetched
// entries are put together as a zip archive of their own in the download folder, held to the
// record's SHA-256, size and mode for each, then staged and switched in as a whole install is
// (a cut at any moment leaves one whole version), and removed.
//
// progress counts the bytes fetched: packageSize and packageTotal are the needed bytes
// (directory and entries), received what of them arrived. progress.stopRequested stops it.
//
// Where ranges cannot serve (a server that answers a range with 200, a package whose size,
// directory or entries are not the record's, entries that take more than 60% of the package
// or share bytes), one line "Fetching the whole package: <why>" is logged and the whole
// package is downloaded and installed as downloadUpdate does. Fails as downloadUpdate does:
// "URL ERROR" for a record that does not read or a file name that cannot be asked for,
// "DISK FULL", else a plain FAIL with a reason line.
DownloadOutcome installEntriesByRange(const UpdateServer& server, const std::string& recordText,
                                      const std::vector<std::string>& neededNames, HttpClient& client,
                                      DownloadProgress& progress);
