// What the update worker does with a check's result, for the tests of the update layer: the
// record (when the test has one) verified under the server's keys, planned, and carried out.
#pragma once

#include "update/release_record.h"
#include "update/update_download.h"
#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testsupport {

// The test's signed record as the check would hand it on; none for an empty text (unsigned).
inline std::optional<VerifiedRelease> verifiedRelease(const std::string& recordText, const UpdateServer& server) {
    if (recordText.empty()) return std::nullopt;
    std::optional<VerifiedRelease> release = signedRecordOfType(recordText, server.releaseKeys, server.packageType);
    EXPECT_TRUE(release.has_value()) << "the test's release record does not verify under the server's keys";
    return release;
}

// planUpdate and downloadUpdate, as the worker runs them.
inline platform::Result runUpdate(const UpdateServer& server, const UpdatePlaces& places, const std::string& version,
                                  HttpClient& client, DownloadProgress& progress,
                                  const std::string& recordText = "") {
    const UpdatePlan plan = planUpdate(version, verifiedRelease(recordText, server), server, places);
    return downloadUpdate(plan, server, places, client, progress);
}

}  // namespace testsupport
