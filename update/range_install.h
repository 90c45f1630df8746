// Installing chosen entries of a signed release's package, fetched by HTTP byte ranges from the
// package itself, so that an update or a repair moves only the files that changed or broke.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <string>
#include <vector>

// Installs the entries neededNames (names of the release's entry= lines) of the package that
// release names, keeping every other file in places.dataFolder as it is, and writes the
// release's text as release.txt and its version to version.md5 last (see installRelease).
//
// The release's file= is fetched from server's host as the whole package would be, through
// client. The package's end records and central directory come first, then each needed entry's
// local header and data (spans closer than 64 KiB in one request). The fetched entries are put
// together as a zip archive of their own in places.downloadFolder, held to the record's
// SHA-256, size and mode for each, then staged and switched in as a whole install is (a cut at
// any moment leaves one whole version), and removed.
//
// progress counts the bytes fetched: packageSize and packageTotal are the needed bytes
// (directory and entries), received what of them arrived. progress.stopRequested stops it.
//
// Unsupported, with the reason why, where ranges cannot serve: a server that answers a range
// with 200, a package whose size, directory or entries are not the record's, entries that take
// more than 60% of the package or share bytes. The caller then fetches the whole package; this
// fetches nothing more. Otherwise a failure is Refused for a file name that cannot be asked for,
// DiskFull, Stopped, or Failed, each with a reason line in the log.
platform::Result installEntriesByRange(const VerifiedRelease& release, const std::vector<std::string>& neededNames,
                                       const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                                       DownloadProgress& progress);
