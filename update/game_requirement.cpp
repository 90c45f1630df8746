/*
 * Stores the signed text of a release that needs a newer game, and later decides from that file
 * whether the installed game is too old. The two public functions share only this file, and both
 * read the minimum the same way. Keeping the whole text lets the later call check signature and
 * package type again.
 */
#include "update/game_requirement.h"

#include "install/install_journal.h"
#include "platform/files.h"
#include "update/installed_release.h"
#include "update/rollout.h"

#include <cstdio>

namespace {

// A policy that cannot be read gives 0, which both callers treat as no requirement.
std::uint64_t minimumGameSerial(const ReleaseRecord& record) {
    std::optional<ReleasePolicy> policy = readReleasePolicy(record);
    return policy ? policy->minGameSerial : 0;
}

}  // namespace

void keepGameRequirement(const std::string& dataFolder, const VerifiedRelease& release, std::uint64_t installedSerial) {
    const std::uint64_t minimum = minimumGameSerial(release.record());
    // Returning here leaves an earlier kept record in place.
    if (minimum == 0 || minimum <= installedSerial) return;
    const std::string path = dataFolder + requiredReleaseName;
    platform::Result kept = writeDurably(path, path + ".part", dataFolder, release.text());
    if (!kept) std::printf("Game requirement not kept: %s\n", kept.reason.c_str());
}

bool gameUpdateRequired(const std::string& dataFolder, const std::vector<std::string>& publicKeys,
                        const std::string& packageType) {
    const std::string text = platform::readWholeFile(dataFolder + requiredReleaseName);
    if (publicKeys.empty() || text.empty()) return false;
    std::optional<VerifiedRelease> required = signedRecordOfType(text, publicKeys, packageType);
    if (!required) return false;
    const std::uint64_t minimum = minimumGameSerial(required->record());
    const std::uint64_t installed = rollbackFloor(dataFolder, publicKeys, packageType);
    // Equal serials pass: with minimum 12, installed 12 returns false and 11 goes on to true. A
    // kept record therefore stops counting once the floor reaches its minimum, without being
    // deleted.
    if (minimum <= installed) return false;
    std::printf("Game serial %llu is older than %llu, which the last release needs: no offline play\n",
                static_cast<unsigned long long>(installed), static_cast<unsigned long long>(minimum));
    return true;
}
