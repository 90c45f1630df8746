// Repairing the installed game: the damaged files of the installed release fetched again from
// that release's package and switched in.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <string>
#include <vector>

// Fetches the files damagedNames of the installed release (as readInstalledRelease verified it)
// from the package its file= names, by byte ranges where the server allows, else the whole
// package, and switches them in; every other file stays as it is, and release.txt and
// version.md5 are written again last. The caller holds the data folder's lock. A release.txt
// that no longer holds the installed record's text (another launcher updated since the check)
// fails the run before anything is fetched, with a reason line. Failures as downloadUpdate's.
platform::Result repairInstalledFiles(const VerifiedRelease& installed, const std::vector<std::string>& damagedNames,
                                      const UpdateServer& server, const UpdatePlaces& places, HttpClient& client,
                                      DownloadProgress& progress);
