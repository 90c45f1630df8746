// Repairing the installed game: the damaged files of the installed release fetched again from
// that release's package and switched in.
#pragma once

#include "net/http_client.h"
#include "update/update_download.h"
#include "update/update_query.h"

#include <string>
#include <vector>

// Fetches the files damagedNames of the installed release (recordText, the signed record as
// release.txt holds it, already judged) from the package its file= names, by byte ranges where
// the server allows, and switches them in; every other file stays as it is, and release.txt and
// version.md5 are written again last. The caller holds the data folder's lock. A release.txt
// that no longer holds recordText (another launcher updated since the check) fails the run
// before anything is fetched, with a reason line. Outcomes and progress as installEntriesByRange.
DownloadOutcome repairInstalledFiles(const UpdateServer& server, const std::string& recordText,
                                     const std::vector<std::string>& damagedNames, HttpClient& client,
                                     DownloadProgress& progress);
