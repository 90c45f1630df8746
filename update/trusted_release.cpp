/*
 * Builds the roles that releases are judged under, then fetches a release record and judges it
 * with them. currentRoles or rolesOfCheckedRoot comes first, and its result is passed to
 * fetchTrustedRelease. With a timestamp role the fetch takes two queries: the timestamp names a
 * record by size and hash, and the record received must match it before its own signatures are
 * judged. Query failures travel back as an HTTP status, refusals as a verdict with status 200.
 */
#include "update/trusted_release.h"

#include "update/release_offer.h"
#include "update/root_rotation.h"
#include "update/timestamp_record.h"

#include <cstdint>
#include <cstdio>

namespace {

// The status is 200 because the query itself succeeded; callers tell a refusal from a failed query
// by it.
FetchedRelease refused(RecordVerdict verdict, const char* what, const char* reason = nullptr) {
    std::printf("%s record refused: %s\n", what, refusalMessage(verdict).c_str());
    if (reason) std::printf("\treason: %s\n", reason);
    return {200, verdict, std::nullopt};
}

const char* timestampRefusalReason(RecordVerdict verdict) {
    switch (verdict) {
    case RecordVerdict::BadSignature: return "not signed by a threshold of the timestamp keys";
    case RecordVerdict::Expired: return "the timestamp has expired";
    case RecordVerdict::WrongType: return "the timestamp names no release record of this type";
    default: return "not a timestamp record";
    }
}

}  // namespace

// After a refused rotation the roles are still filled, from the root it started from, and refusal
// is set. fetchTrustedRelease does not read refusal, so acting on it is left to the caller.
TrustedRoles currentRoles(const UpdateServer& server, const std::string& dataFolder, std::int64_t now) {
    TrustedRoles roles;
    roles.release = KeyRole{server.releaseKeys, 1};
    if (!server.root) return roles;
    RootRotation rotation = rotateRoot(server, dataFolder, startingRoot(dataFolder, *server.root), now);
    roles.release = rotation.root.release;
    roles.timestamp = rotation.root.timestamp;
    // The move comes after release and timestamp are copied out of the same root.
    roles.root = std::move(rotation.root);
    roles.refusal = rotation.refusal;
    return roles;
}

// Expects server.root to hold the rotated root already; it neither reads the data folder nor sets
// refusal.
TrustedRoles rolesOfCheckedRoot(const UpdateServer& server) {
    TrustedRoles roles;
    roles.release = KeyRole{server.releaseKeys, 1};
    if (!server.root) return roles;
    roles.release = server.root->release;
    roles.timestamp = server.root->timestamp;
    roles.root = server.root;
    return roles;
}

FetchedRelease fetchTrustedRelease(const UpdateServer& server, const TrustedRoles& roles,
                                   const std::string& packageType, std::uint64_t installedSerial,
                                   std::int64_t now) {
    std::optional<TimestampedRelease> named;
    if (roles.timestamp) {
        HttpResponse answer = askUpdateServerAt(server, timestampQuery(), maxTimestampRecordSize);
        // The verdict is only a filler here: with a status other than 200 nothing was judged.
        if (answer.getStatus() != HttpResponse::Ok) return {answer.getStatus(), RecordVerdict::BadRecord, std::nullopt};
        TimestampJudgement judged = judgeTimestamp(answer.getBody(), *roles.timestamp, packageType, now);
        if (judged.verdict != RecordVerdict::Accepted) {
            return refused(judged.verdict, "Timestamp", timestampRefusalReason(judged.verdict));
        }
        named = judged.release;
    }
    // The record asked for by its hash: a cache keeps each under a name of its own, so one that
    // serves an old timestamp cannot pair it with a newer record, nor the reverse.
    const std::string query = updateQuery(UpdateAction::Release, packageType);
    // The size from the signed timestamp is passed as the limit for the answer, in place of a
    // general one.
    HttpResponse answer = named ? askUpdateServerAt(server, query + "&sha256=" + named->sha256,
                                                    static_cast<std::size_t>(named->size))
                                : askReleaseRecord(server, packageType);
    if (answer.getStatus() != HttpResponse::Ok) return {answer.getStatus(), RecordVerdict::BadRecord, std::nullopt};
    // Checked before the record is judged, so a validly signed record other than the named one is
    // refused too.
    if (named && !isNamedRelease(*named, answer.getBody())) {
        return refused(RecordVerdict::BadRecord, "Release", "not the release record the timestamp names");
    }
    const RecordRules rules{roles.release.keys, packageType, installedSerial, now, roles.release.threshold};
    RecordJudgement judged = judgeReleaseRecord(answer.getBody(), rules);
    // With a threshold of 1 the verdict already says enough. Above that the keys are counted again
    // for the log: two signers under a threshold of 3 give "signed by 2 of the 3 release keys
    // needed".
    if (judged.verdict == RecordVerdict::BadSignature && roles.release.threshold > 1) {
        // Which threshold was missed, and by how much: the publisher's next signature is due.
        const std::string reason =
            "signed by " + std::to_string(countSigningKeys(splitSignedText(answer.getBody()), roles.release.keys)) +
            " of the " + std::to_string(roles.release.threshold) + " release keys needed";
        return refused(judged.verdict, "Release", reason.c_str());
    }
    if (judged.verdict != RecordVerdict::Accepted) return refused(judged.verdict, "Release");
    // The hash ties the timestamp to the record's bytes but not to the serial on its own line, so
    // the two serials are compared once the record is accepted.
    if (named && named->serial != judged.release->record().serial) {
        return refused(RecordVerdict::BadRecord, "Release", "the timestamp names another serial");
    }
    return {200, RecordVerdict::Accepted, std::move(judged.release)};
}
