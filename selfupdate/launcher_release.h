// Judging a launcher's own release record: the game's judgement (signature under the running
// launcher's keys, type, serial, expiry) and then the launcher's rules: an app_version that is
// higher than the running one and not the one rolled back.
#pragma once

#include "update/release_record.h"

#include <cstdint>
#include <optional>
#include <string>

struct LauncherReleaseRules {
    RecordRules record;           // the running launcher's keys, its launcher type, the serial floor, the time
    std::string runningVersion;   // X.Y.Z
    std::string refusedVersion;   // a version rolled back; empty: none
    std::uint64_t refusedSerial = 0;  // the serial that offered it
};

struct LauncherOffer {
    std::optional<VerifiedRelease> release;  // the release to fetch; none when nothing is taken
    std::string version;                     // its app_version, as signed (when it was read)
    std::string refusal;                     // why a record was refused; empty when taken or not newer
};

// Takes a record whose app_version is higher than the running version. Nothing, and no
// refusal, when it offers the running version. Refused (with the reason) when the game's
// judgement refuses it, it has no app_version X.Y.Z, its version is lower, or it offers the
// refused version again, or any version not above it from a serial not above the one that
// offered it.
LauncherOffer judgeLauncherRelease(const std::string& text, const LauncherReleaseRules& rules);
