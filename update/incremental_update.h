// Which files of an offered signed release the installed game lacks: the rest need not move.
#pragma once

#include "update/update_query.h"

#include <optional>
#include <string>
#include <vector>

// The names of offeredRecord's entries to fetch, when both it and dataFolder's release.txt are
// release records signed by one of server's keys for its package type: an entry is kept when the
// installed record lists it with the same SHA-256 and mode and the installed file has the
// recorded size; every other entry is needed. nullopt when either record is not signed and
// good: then only the whole package can be trusted to make a whole install.
std::optional<std::vector<std::string>> changedEntries(const UpdateServer& server, const std::string& offeredRecord,
                                                       const std::string& dataFolder);
