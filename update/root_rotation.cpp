/*
 * Brings the trusted root up to date by walking the server's root records one version at a time,
 * each judged against the one before it. The walk happens in memory, and only its last root is
 * checked for expiry and written to the data folder. Any refusal returns the root the walk started
 * from, so a partly finished rotation is never used. A later run chooses between the kept root and
 * the built-in one in startingRoot.
 */
#include "update/root_rotation.h"

#include "platform/files.h"

#include <cstdio>
#include <vector>

namespace {

// Writes text to a new file beside the kept root and moves it into place in one step, flushed
// first, so that a power cut leaves the old root or the new one.
platform::Result keepRoot(const std::string& dataFolder, const std::string& text) {
    const std::string path = dataFolder + trustedRootName, partial = path + ".part";
    std::FILE* file = platform::createNewFile(partial);
    if (!file) return platform::lastSystemError();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The contents are flushed before the move, so that the final name does not come to point at a
    // file whose data is not on disk yet.
    platform::Result flushed = written ? platform::flushFile(file) : platform::lastSystemError();
    std::fclose(file);
    if (flushed.ok) flushed = platform::replaceFile(partial, path);
    if (!flushed.ok) {
        (void)platform::removeFile(partial);
        return flushed;
    }
    // The move is a change to the folder, so the folder is flushed as well.
    return platform::flushFolder(dataFolder);
}

// Callers pass the root they began with, not the newest one reached.
RootRotation refuse(const RootRecord& trusted, const std::string& screen, const std::string& reason) {
    std::printf("Root record refused: %s\n", screen.c_str());
    std::printf("\treason: %s\n", reason.c_str());
    return {trusted, screen};
}

}  // namespace

RootRecord startingRoot(const std::string& dataFolder, const RootRecord& builtIn) {
    // A built-in root that cannot rotate (none, or one that did not read) is never replaced.
    if (builtIn.root.keys.empty()) return builtIn;
    std::optional<RootRecord> kept = readSelfSignedRoot(platform::readWholeFile(dataFolder + trustedRootName));
    // On equal versions the built-in root wins, so a kept root matters only when it is ahead of
    // the build.
    return kept && kept->version > builtIn.version ? *kept : builtIn;
}

RootRotation rotateRoot(const UpdateServer& server, const std::string& dataFolder, const RootRecord& trusted,
                        std::int64_t now) {
    if (trusted.root.keys.empty()) return {trusted, ""};
    RootRecord newest = trusted;
    // Ends only by the break at 404 or by a refusal.
    for (unsigned step = 0;; ++step) {
        HttpResponse answer = askUpdateServerAt(server, rootQuery(newest.version + 1), maxRootRecordSize);
        // No root of the next version exists, so the newest one reached is the last.
        if (answer.getStatus() == 404) break;
        if (answer.getStatus() != HttpResponse::Ok) {
            const std::string screen = "HTTP ERROR " + std::to_string(answer.getStatus());
            return refuse(trusted, screen, "the query for root " + std::to_string(newest.version + 1) + " failed");
        }
        // Tested after the answer, so a walk of exactly maxRootRotations roots still succeeds if
        // the query after it gets 404.
        if (step == maxRootRotations) {
            return refuse(trusted, "BAD RELEASE", "more than " + std::to_string(maxRootRotations) + " roots in one check");
        }
        // Judged against the newest root, not the first: going from 3 to 5, root 5 must be signed
        // by the keys of root 4.
        RootJudgement judged = judgeNextRoot(newest, answer.getBody());
        if (judged.verdict != RootVerdict::Accepted) {
            const bool notSigned = judged.verdict == RootVerdict::NotSignedByTrusted ||
                                   judged.verdict == RootVerdict::NotSignedByItself;
            return refuse(trusted, notSigned ? "BAD SIGNATURE" : "BAD RELEASE",
                          "root " + std::to_string(newest.version + 1) + ": " + rootRefusalReason(judged.verdict));
        }
        newest = std::move(*judged.root);
    }
    // Also applies when no newer root was found, so an expired starting root is refused. A root
    // that expires exactly now still passes.
    if (newest.expires && *newest.expires < now) {
        return refuse(trusted, "EXPIRED RELEASE", "root " + std::to_string(newest.version) + " has expired");
    }
    if (newest.version == trusted.version) return {trusted, ""};
    // Kept before it is returned, so a root that could not be stored is not used.
    if (platform::Result kept = keepRoot(dataFolder, newest.text); !kept.ok) {
        return refuse(trusted, "BAD RELEASE", "root " + std::to_string(newest.version) + " not kept: " + kept.reason);
    }
    std::printf("Trusted root: version %llu\n", static_cast<unsigned long long>(newest.version));
    return {std::move(newest), ""};
}
