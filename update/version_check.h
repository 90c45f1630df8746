// The version check: compares the installed version string (version.md5 in the data folder)
// with the update server's and fetches the update text.
#pragma once

#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <optional>

#include <string>

// What one check found. The launcher keeps it in its record.
struct VersionCheckResult {
    bool updateAvailable = false;  // no local record, another server string, or a failed query
    std::string httpErrorText;     // "HTTP ERROR " and the status of a failed version query ("PROXY AUTH" for 407)
    std::string versionHash;       // the local string, replaced by the server's when they differ
    bool textAnswered = false;     // the text query answered 200 ...
    std::string updateText;        // ... with this body
    std::optional<VerifiedRelease> release;  // the signed release accepted; none when unsigned
    // The offered record's min_launcher when this launcher is older: it is to update itself
    // before anything else, and the record offers nothing (no update, no release) until then.
    // Empty: no such need.
    std::string launcherRequired;
    std::optional<RootRecord> root;          // with a root: the one trusted after the check's rotation
};

// Logs "retryHttp()" and the check's lines, reads version.md5 in places.dataFolder, and sends
// two or three version queries and the text query, each on a new client. Safe on any one
// thread at a time; shares nothing.
//
// With release keys, the check also asks for the signed release record and judges it
// (signature, type, serial against release.txt in the data folder, expiry), once: an accepted record
// decides the version offered and the update text; a refused one, or none, offers nothing and
// leaves its reason ("BAD SIGNATURE", "OLD RELEASE", ..., or "HTTP ERROR " and the status) in
// httpErrorText.
//
// With a root (server.root), the check first brings the trusted root up to date (root_rotation.h)
// and judges the record under its release role and threshold; where the root has a timestamp
// role, it asks for the timestamp record and takes only the release record that a current
// timestamp names (an expired timestamp: "EXPIRED RELEASE").
VersionCheckResult checkVersion(const UpdateServer& server, const UpdatePlaces& places);
