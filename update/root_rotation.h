// Rotation of the trusted root in band: at every check the launcher asks the update server for
// the root after the one it trusts, and takes it only as root_record.h says. The newest trusted
// root is kept in the data folder (root.txt), replaced in one step, so that the next start
// begins from it.
#pragma once

#include "update/root_record.h"
#include "update/update_query.h"

#include <string>

// The trusted root's file name in the data folder.
inline constexpr const char* trustedRootName = "root.txt";
// At most this many roots are taken in one check: a chain longer than that is refused whole.
inline constexpr unsigned maxRootRotations = 256;

// The root a check starts from: root.txt in dataFolder when it reads, a threshold of its own
// root keys signed it and its version is above builtIn's; builtIn otherwise (a newer launcher's
// built-in root wins over an older kept one). A built-in root without root keys is kept as it is.
RootRecord startingRoot(const std::string& dataFolder, const RootRecord& builtIn);

struct RootRotation {
    RootRecord root;      // the root trusted after the rotation; the one it started from on a refusal
    std::string refusal;  // empty, or what the HTTP ERROR screen shows ("BAD SIGNATURE", ...)
};

// Asks for root N+1 until the server has none (a 404), judging each against the last one taken.
// Nothing is asked when trusted has no root keys. The newest root, when it is not trusted's and
// not expired at now, replaces root.txt in dataFolder in one step; on any refusal (a root that
// does not pass, a failed query, more than maxRootRotations roots, an expired newest root, a
// failed write) nothing in dataFolder changes and a reason line is logged.
RootRotation rotateRoot(const UpdateServer& server, const std::string& dataFolder, const RootRecord& trusted,
                        std::int64_t now);
