// The one way a release record of any type (the game's, or a launcher's) is fetched and judged:
// under the roles of the trusted root after its rotation (or the build's keys, a threshold of 1,
// without a root), and, where the root has a timestamp role, only the record a current timestamp
// names. Every refusal logs its line ("Root record refused: ...", "Timestamp record refused: ...",
// "Release record refused: ...", with a "\treason: " line where the verdict alone does not say it).
#pragma once

#include "update/release_record.h"
#include "update/root_record.h"
#include "update/update_query.h"

#include <cstdint>
#include <optional>
#include <string>

// The roles a check judges releases under.
struct TrustedRoles {
    KeyRole release;
    std::optional<KeyRole> timestamp;
    std::optional<RootRecord> root;  // with server.root: the root trusted after the rotation
    std::string refusal;             // not empty: the rotation refused, with these screen words
};

// Rotates server.root (root_rotation.h) once; without a root, server.releaseKeys with a
// threshold of 1 and no query.
TrustedRoles currentRoles(const UpdateServer& server, const std::string& dataFolder, std::int64_t now);

// The roles of server.root as a check already rotated it, without asking again (a later job of
// the same start, such as the launcher's own update); without a root, server.releaseKeys with a
// threshold of 1.
TrustedRoles rolesOfCheckedRoot(const UpdateServer& server);

struct FetchedRelease {
    int httpStatus = 200;  // another: a query failed with it, and nothing was judged
    RecordVerdict verdict = RecordVerdict::BadRecord;
    std::optional<VerifiedRelease> release;  // when Accepted
};

// Asks for packageType's release record (through the timestamp with a timestamp role) and
// judges it under roles; installedSerial is the rollback floor of that type.
FetchedRelease fetchTrustedRelease(const UpdateServer& server, const TrustedRoles& roles,
                                   const std::string& packageType, std::uint64_t installedSerial,
                                   std::int64_t now);
