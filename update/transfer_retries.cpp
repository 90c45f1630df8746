/*
 * Repeats a package download while its failures are lost connections, with a doubling wait between
 * attempts. The stop flag in progress is shared with the download and with the wait, so a stop
 * takes effect in either.
 */
#include "update/transfer_retries.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Counts the wait down on the screen, second by second (progress.retrySecond), and looks at the
// stop flag every tenth of one. Returns false when a stop ended it.
bool waitToRetry(int seconds, DownloadProgress& progress) {
    const auto tenth = progress.retrySecond / 10;
    for (int left = seconds; left > 0; --left) {
        progress.retryInSeconds.store(left);
        for (int step = 0; step < 10; ++step) {
            if (progress.stopRequested.load()) {
                // Zero clears the countdown, here as at the normal end.
                progress.retryInSeconds.store(0);
                return false;
            }
            std::this_thread::sleep_for(tenth);
        }
    }
    progress.retryInSeconds.store(0);
    // Catches a stop requested during the last tenth, after the loop's final look.
    return !progress.stopRequested.load();
}

}  // namespace

int retryWaitSeconds(int retry) {
    if (retry < 1 || retry > transferRetries) return 0;
    // Doubles each time: retry 1 gives 1, retry 5 gives 1 << 4 = 16, 31 seconds over all five.
    return 1 << (retry - 1);
}

platform::Result downloadPackageRetrying(HttpClient& client, const std::string& filePath,
                                         const std::string& packagePath, const PackageExpectation& expected,
                                         DownloadProgress& progress) {
    const int attempts = transferRetries + 1;
    for (int attempt = 1;; ++attempt) {
        // Fresh for each attempt, so an earlier loss cannot make a later failure of another kind
        // look retryable.
        bool connectionLost = false;
        platform::Result outcome = downloadPackage(client, filePath, packagePath, expected, progress.received,
                                                   &progress.stopRequested, &connectionLost);
        if (outcome.ok || !connectionLost) return outcome;
        // Tested before the wait, so the sixth and last failure returns without a countdown.
        if (attempt == attempts) {
            platform::Result failed = platform::failure("the transfer dropped or stalled in all " +
                                                        std::to_string(attempts) + " attempts");
            platform::printReason(failed);
            return failed;
        }
        const int wait = retryWaitSeconds(attempt);
        std::printf("Retrying the download in %d s (attempt %d of %d)\n", wait, attempt + 1, attempts);
        std::fflush(stdout);
        if (!waitToRetry(wait, progress)) return platform::failure("stopped", platform::Failure::Stopped);
    }
}
