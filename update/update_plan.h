// What one update or repair run is to fetch, decided once from what the check verified: the
// whole package, chosen entries of it by byte ranges, or chosen files from the release's chunk
// store. The run (downloadUpdate) carries it out and alone falls back from chunks to ranges and
// from ranges to the whole package.
#pragma once

#include "update/release_record.h"
#include "update/update_places.h"
#include "update/update_query.h"

#include <optional>
#include <string>
#include <vector>

struct UpdatePlan {
    enum class Source { WholePackage, EntriesByRange, Chunks };

    Source source = Source::WholePackage;
    // What version.md5 holds afterwards; for a signed release, the record's version.
    std::string version;
    // The signed release the plan installs, as the check (or, for a repair, the start-up)
    // verified it; none for an unsigned update, which asks the server for the package.
    std::optional<VerifiedRelease> release;
    // EntriesByRange and Chunks: the release's entries to fetch; every other file stays as it is.
    std::vector<std::string> entries;
};

// The whole package of version: the release's when there is one (it names the package and
// holds it to its size and SHA-256), else the one the server names.
UpdatePlan wholePackagePlan(const std::string& version, const std::optional<VerifiedRelease>& release);

// The update the check offered. With an offered release and a good installed one (release.txt
// in places.dataFolder, signed by one of server's release keys for its package type), only the
// entries that changed (changedEntries) are fetched: from the chunk store when the offered
// record names one, else by range; otherwise the whole package.
UpdatePlan planUpdate(const std::string& version, const std::optional<VerifiedRelease>& offered,
                      const UpdateServer& server, const UpdatePlaces& places);

// A repair of the installed release's damagedNames, from its chunk store when its record names
// one, else by range, release.txt and version.md5 written again last.
UpdatePlan planRepair(const VerifiedRelease& installed, const std::vector<std::string>& damagedNames);

// The names of offered's entries to fetch over installed: an entry is kept when the installed
// record lists it with the same SHA-256 and mode and the file in dataFolder has the recorded
// size; every other entry is needed.
std::vector<std::string> changedEntries(const ReleaseRecord& offered, const ReleaseRecord& installed,
                                        const std::string& dataFolder);
