// Fetching the update package to disk as it arrives, so memory use does not depend on its size.
#pragma once

#include "update/http_client.h"

#include <string>

// GETs filePath (HTTP/1.0) through client and streams the body into packagePath + ".part",
// which replaces packagePath only when the package came whole: status 200, and as many body
// bytes as announced (when announced > 0) and as the response's content-length (when sent).
// A body longer than announced is cut off at once. On failure the part file is removed and an
// earlier file at packagePath stays as it was. Logs "Download request sent!" before the request
// and "File saved to: <packagePath>" once the package is in place.
bool downloadPackage(HttpClient& client, const std::string& filePath, const std::string& packagePath,
                     long long announced);
