/*
 * Decides what a run is to fetch by filling in an UpdatePlan; nothing is downloaded here. An
 * update narrows to single entries only when both an offered and a verified installed record are
 * at hand, and then compares the two with the files on disk. A repair takes its names from the
 * caller instead. Chunks are chosen over ranges whenever the release's record names a chunk store.
 */
#include "update/update_plan.h"

#include "platform/files.h"
#include "update/installed_release.h"

#include <map>

UpdatePlan wholePackagePlan(const std::string& version, const std::optional<VerifiedRelease>& release) {
    UpdatePlan plan;
    plan.version = version;
    plan.release = release;
    return plan;
}

UpdatePlan planUpdate(const std::string& version, const std::optional<VerifiedRelease>& offered,
                      const UpdateServer& server, const UpdatePlaces& places) {
    if (!offered) return wholePackagePlan(version, offered);
    // Only a record signed and good can say which installed files are already the release's:
    // without one, only the whole package makes a whole install.
    std::optional<VerifiedRelease> installed = signedRecordOfType(
        platform::readWholeFile(places.dataFolder + installedRecordName), server.releaseKeys, server.packageType);
    if (!installed) return wholePackagePlan(version, offered);
    UpdatePlan plan;
    plan.source = offered->record().chunks ? UpdatePlan::Source::Chunks : UpdatePlan::Source::EntriesByRange;
    plan.version = offered->record().version;
    plan.release = offered;
    plan.entries = changedEntries(offered->record(), installed->record(), places.dataFolder);
    return plan;
}

UpdatePlan planRepair(const VerifiedRelease& installed, const std::vector<std::string>& damagedNames) {
    UpdatePlan plan;
    plan.source = installed.record().chunks ? UpdatePlan::Source::Chunks : UpdatePlan::Source::EntriesByRange;
    plan.version = installed.record().version;
    plan.release = installed;
    plan.entries = damagedNames;
    return plan;
}

std::vector<std::string> changedEntries(const ReleaseRecord& offered, const ReleaseRecord& installed,
                                        const std::string& dataFolder) {
    std::map<std::string, const PackageEntry*> installedEntries;
    // The map points into installed.entries, so that record must stay unchanged while the map is
    // in use; of two entries with one name the later one counts.
    for (const PackageEntry& entry : installed.entries) installedEntries[entry.name] = &entry;
    std::vector<std::string> needed;
    for (const PackageEntry& entry : offered.entries) {
        auto before = installedEntries.find(entry.name);
        // The end() test must come first, since the others read through before. An entry with
        // equal SHA-256 and mode, recorded at 100 bytes but 90 on disk, is fetched again.
        const bool kept = before != installedEntries.end() && before->second->sha256 == entry.sha256 &&
                          before->second->mode == entry.mode &&
                          platform::regularFileSize(dataFolder + entry.name) == static_cast<long long>(entry.size);
        if (!kept) needed.push_back(entry.name);
    }
    return needed;
}
