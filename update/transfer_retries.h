// A package transfer that drops or stalls picks up again: the connection is closed and the
// package asked for anew, from the part kept (a range request; the server's validators decide,
// as on a new start) or, where the server serves no ranges, from its start. Up to
// transferRetries times, with the waits of retryWaitSeconds between; the worker shows each
// wait through progress.retryInSeconds.
#pragma once

#include "net/http_client.h"
#include "platform/result.h"
#include "update/download_progress.h"
#include "update/package_download.h"

#include <string>

inline constexpr int transferRetries = 5;

// Seconds to wait before the retry-th attempt after the first (1 to transferRetries): 1, 2, 4,
// 8, 16. 0 for any other number: no such attempt.
int retryWaitSeconds(int retry);

// downloadPackage into progress.received, tried again after a failure of the connection (see
// connectionLost there) until the package is in place or the attempts are used up. Each retry
// logs "Retrying the download in <n> s (attempt <k> of <m>)"; the last failure's reason line
// names the attempts. A stop (progress.stopRequested), also during a wait, ends it as Stopped;
// any other failure ends it at once.
platform::Result downloadPackageRetrying(HttpClient& client, const std::string& filePath,
                                         const std::string& packagePath, const PackageExpectation& expected,
                                         DownloadProgress& progress);
