/*
 * Picks the program to start and keeps the counts that decide on a rollback. chooseVersionToStart
 * adds a failed start in advance, and recordGoodStart sets that count back to zero, so starts that
 * never report a success add up. Counting happens only while a previous version is kept, since
 * without one there is nothing to return to.
 */
#include "selfupdate/start_count.h"

#include "platform/files.h"
#include "platform/folder_listing.h"
#include "selfupdate/app_version.h"
#include "selfupdate/version_pointer.h"

#include <cstdio>

namespace {

bool programPresent(const std::string& root, const std::string& version) {
    return !version.empty() && platform::pathKind(versionProgram(root, version)) == platform::PathKind::File;
}

// The fallback when the pointer is unreadable or its active program is missing. The order of the
// folder listing does not matter, and names that are not versions are skipped.
std::string highestVersionWithProgram(const std::string& root) {
    std::string best;
    for (const std::string& name : platform::folderNames(versionsFolder(root))) {
        if (!parseAppVersion(name) || !programPresent(root, name)) continue;
        if (best.empty() || isHigherVersion(name, best)) best = name;
    }
    return best;
}

void rollBack(VersionPointer& pointer, const std::string& why) {
    std::printf("Launcher update: %s rolled back: %s; %s active again\n", pointer.active.c_str(), why.c_str(),
                pointer.previous.c_str());
    // Copied before active and serial are overwritten; judgeLauncherRelease later needs the pair
    // to refuse this version. The change is in memory only, and the caller writes it.
    pointer.refusedVersion = pointer.active;
    pointer.refusedSerial = pointer.serial;
    pointer.active = pointer.previous;
    pointer.serial = pointer.previousSerial;
    pointer.previous.clear();
    pointer.previousSerial = 0;
    pointer.failedStarts = 0;
    pointer.goodStarts = 0;
}

}  // namespace

std::string chooseVersionToStart(const std::string& root, bool counted) {
    std::optional<VersionPointer> pointer = readVersionPointer(root);
    if (!pointer) {
        const std::string found = highestVersionWithProgram(root);
        std::printf("Launcher starter: no readable pointer in %s; starting %s\n", root.c_str(),
                    found.empty() ? "nothing" : found.c_str());
        return found.empty() ? std::string() : versionProgram(root, found);
    }
    const bool kept = counted && programPresent(root, pointer->previous);
    // The count is tested before it is raised, so the limit is the number of failed starts
    // allowed, and the start after them rolls back.
    if (kept && pointer->failedStarts >= failedStartsBeforeRollback) {
        rollBack(*pointer, std::to_string(pointer->failedStarts) +
                               " starts did not reach the first frame and the version check");
        platform::printReason(writeVersionPointer(root, *pointer));
    } else if (kept && !programPresent(root, pointer->active)) {
        rollBack(*pointer, "its program is missing");
        platform::printReason(writeVersionPointer(root, *pointer));
    } else if (kept) {
        // Raised before the program runs, because a version that crashes early could not record
        // its own failure.
        ++pointer->failedStarts;
        platform::printReason(writeVersionPointer(root, *pointer, PointerWrite::Counting));
    }
    if (programPresent(root, pointer->active)) return versionProgram(root, pointer->active);
    // The pointer may name a program that is gone with no previous version to return to; the
    // choice made here is not written back.
    const std::string found = highestVersionWithProgram(root);
    return found.empty() ? std::string() : versionProgram(root, found);
}

platform::Result recordGoodStart(const std::string& root, const std::string& version) {
    std::optional<VersionPointer> pointer = readVersionPointer(root);
    // A version that is no longer active, or has no previous one behind it, has nothing to count,
    // which is not an error.
    if (!pointer || pointer->active != version || pointer->previous.empty()) return platform::success();
    pointer->failedStarts = 0;
    ++pointer->goodStarts;
    if (pointer->goodStarts < goodStartsBeforeCleanup) return writeVersionPointer(root, *pointer, PointerWrite::Counting);
    const std::string previous = pointer->previous;
    pointer->previous.clear();
    pointer->previousSerial = 0;
    // Written before the folder is removed, so an interruption leaves an unnamed folder rather
    // than a pointer to a missing version.
    platform::Result written = writeVersionPointer(root, *pointer);
    if (!written) return written;
    std::printf("Launcher update: %s removed after %u good starts of %s\n", previous.c_str(), pointer->goodStarts,
                version.c_str());
    return platform::removeTree(versionFolder(root, previous));
}

void removeUnnamedVersions(const std::string& root) {
    std::optional<VersionPointer> pointer = readVersionPointer(root);
    // Without a readable pointer there is no telling which versions are needed, so nothing is
    // deleted.
    if (!pointer) return;
    for (const std::string& name : platform::folderNames(versionsFolder(root))) {
        if (name == pointer->active || name == pointer->previous) continue;
        platform::printReason(platform::removeTree(versionsFolder(root) + name));
    }
}
