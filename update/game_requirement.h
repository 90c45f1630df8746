// The oldest game a release lets a player start offline: a signed record's min_game_serial,
// kept in the data folder (required-release.txt, the record itself) once a check accepted and
// offered it, so that a later start without the server still knows it.
#pragma once

#include "update/release_record.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* requiredReleaseName = "required-release.txt";

// Keeps release's record as the requirement when it names a minimum game serial above the
// installed one (installedSerial: the rollback floor the check read, installed_release.h); a
// record without one changes nothing. Put in place in one step; a failure is logged and leaves
// the last requirement.
void keepGameRequirement(const std::string& dataFolder, const VerifiedRelease& release, std::uint64_t installedSerial);

// Whether the installed game is older than the kept requirement: the requirement's record must be
// signed under one of publicKeys for packageType (else it is passed over), and the installed
// serial is the rollback floor of the installed records (0 without one). False without keys.
bool gameUpdateRequired(const std::string& dataFolder, const std::vector<std::string>& publicKeys,
                        const std::string& packageType);
