#include "update/version_check.h"

#include "install/data_folder.h"
#include "platform/files.h"
#include "update/installed_release.h"
#include "update/release_record.h"
#include "update/root_rotation.h"
#include "update/timestamp_record.h"
#include "update/update_query.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Reads version.md5 byte by byte, logging each read as a signed byte ("-1 " for the end of the
// file); only bytes 1 to 127 belong to the version string. A read error ends the loop too.
std::string readVersionFile(std::FILE* file) {
    std::string version;
    do {
        int read = std::fgetc(file);
        signed char value = static_cast<signed char>(read == EOF ? -1 : read);
        std::printf("%i ", value);
        if (value > 0) version += static_cast<char>(value);
    } while (!std::feof(file) && !std::ferror(file));
    std::printf("\n");
    return version;
}

void reportHttpError(VersionCheckResult& result, int status) {
    std::printf("Error yo\n");
    result.httpErrorText = "HTTP ERROR " + std::to_string(status);
    result.updateAvailable = true;
}

void compareWithServer(VersionCheckResult& result, const std::string& serverVersion) {
    std::printf("MD5 from site: %s\n", serverVersion.c_str());
    std::printf("\tlength: %i\n", static_cast<int>(serverVersion.size()));
    if (result.versionHash != serverVersion) {
        result.updateAvailable = true;
        result.versionHash = serverVersion;
        std::printf("      UPDATE: NO MD5 MATCH\n");
    } else {
        std::printf("DON'T UPDATE: MD5 MATCH\n");
    }
}

void refuseRelease(VersionCheckResult& result, RecordVerdict verdict, const char* reason = nullptr) {
    std::printf("Release record refused: %s\n", refusalMessage(verdict).c_str());
    if (reason) std::printf("\treason: %s\n", reason);
    result.httpErrorText = refusalMessage(verdict);
    result.updateAvailable = true;
}

// The roles a release is judged under: the root's after its rotation, or the build's keys with
// a threshold of 1. False when the rotation refused (its reason is in result).
bool trustedRoles(const UpdateServer& server, const std::string& dataFolder, std::int64_t now,
                  VersionCheckResult& result, KeyRole& release, std::optional<KeyRole>& timestamp) {
    release = KeyRole{server.releaseKeys, 1};
    if (!server.root) return true;
    RootRotation rotation = rotateRoot(server, dataFolder, startingRoot(dataFolder, *server.root), now);
    result.root = rotation.root;
    if (!rotation.refusal.empty()) {
        result.httpErrorText = rotation.refusal;
        result.updateAvailable = true;
        return false;
    }
    release = rotation.root.release;
    timestamp = rotation.root.timestamp;
    return true;
}

// The type's line of a current timestamp signed by the role; nothing after a refusal.
std::optional<TimestampedRelease> currentTimestamp(const UpdateServer& server, const KeyRole& role, std::int64_t now,
                                                   VersionCheckResult& result) {
    HttpResponse answer = askUpdateServerAt(server, timestampQuery(), maxTimestampRecordSize);
    if (answer.getStatus() != HttpResponse::Ok) {
        reportHttpError(result, answer.getStatus());
        return std::nullopt;
    }
    TimestampJudgement judged = judgeTimestamp(answer.getBody(), role, server.packageType, now);
    if (judged.verdict != RecordVerdict::Accepted) {
        std::printf("Timestamp record refused: %s\n", refusalMessage(judged.verdict).c_str());
        result.httpErrorText = refusalMessage(judged.verdict);
        result.updateAvailable = true;
        return std::nullopt;
    }
    return judged.release;
}

// The signed record decides what is offered: its version against the installed one, its text.
// With a timestamp role, only the record the current timestamp names is judged at all.
void checkRelease(const UpdateServer& server, const std::string& dataFolder, bool installedKnown,
                  const std::string& installedVersion, VersionCheckResult& result) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    KeyRole releaseRole;
    std::optional<KeyRole> timestampRole;
    if (!trustedRoles(server, dataFolder, now, result, releaseRole, timestampRole)) return;
    std::optional<TimestampedRelease> named;
    if (timestampRole && !(named = currentTimestamp(server, *timestampRole, now, result))) return;

    // The record asked for by its hash: a cache keeps each under a name of its own, so one
    // that serves an old timestamp cannot pair it with a newer record, nor the reverse.
    HttpResponse answer =
        named ? askUpdateServerAt(server, updateQuery(UpdateAction::Release, server.packageType) + "&sha256=" + named->sha256,
                                  static_cast<std::size_t>(named->size))
              : askUpdateServer(server, UpdateAction::Release);
    if (answer.getStatus() != HttpResponse::Ok) return reportHttpError(result, answer.getStatus());
    if (named && !isNamedRelease(*named, answer.getBody())) {
        return refuseRelease(result, RecordVerdict::BadRecord, "not the release record the timestamp names");
    }
    const RecordRules rules{releaseRole.keys, server.packageType,
                            rollbackFloor(dataFolder, releaseRole.keys, server.packageType), now,
                            releaseRole.threshold};
    RecordJudgement judged = judgeReleaseRecord(answer.getBody(), rules);
    if (judged.verdict != RecordVerdict::Accepted) return refuseRelease(result, judged.verdict);
    const ReleaseRecord& record = judged.release->record();
    if (named && named->serial != record.serial) {
        return refuseRelease(result, RecordVerdict::BadRecord, "the timestamp names another serial");
    }
    std::printf("Signed release: %s, serial %llu\n", record.version.c_str(),
                static_cast<unsigned long long>(record.serial));
    result.updateAvailable = !installedKnown || installedVersion != record.version;
    result.versionHash = result.updateAvailable ? record.version : installedVersion;
    result.textAnswered = true;
    result.updateText = record.text;
    result.release = std::move(judged.release);
}

}  // namespace

VersionCheckResult checkVersion(const UpdateServer& server, const UpdatePlaces& places) {
    VersionCheckResult result;
    std::printf("retryHttp()\n");

    const std::string& dataFolder = places.dataFolder;
    const std::string path = dataFolder + versionRecordName;
    std::FILE* versionFile = platform::openFile(path, "rb");
    const bool installedKnown = versionFile != nullptr;
    if (versionFile) {
        result.versionHash = readVersionFile(versionFile);
        std::fclose(versionFile);
    } else {
        result.updateAvailable = true;
        std::printf("      UPDATE: MD5 FILE NONEXISTANT\n");
        // Its answer is not used: query B asks again and decides.
        HttpResponse first = askUpdateServer(server, UpdateAction::Md5);
        if (first.getStatus() != HttpResponse::Ok) reportHttpError(result, first.getStatus());
    }
    std::printf("MD5 from file: %s\n", result.versionHash.c_str());
    std::printf("\tlength: %i\n", static_cast<int>(result.versionHash.size()));
    const std::string installedVersion = result.versionHash;

    HttpResponse version = askUpdateServer(server, UpdateAction::Md5);
    if (version.getStatus() == HttpResponse::Ok) compareWithServer(result, answerLine(version.getBody()));
    else reportHttpError(result, version.getStatus());

    // Sent whatever the version query gave; a failed text query keeps the last good text.
    HttpResponse text = askUpdateServer(server, UpdateAction::Text);
    result.textAnswered = text.getStatus() == HttpResponse::Ok;
    if (result.textAnswered) result.updateText = text.getBody();

    // A server that fails the version queries offers nothing, signed or not.
    if ((server.root || !server.releaseKeys.empty()) && result.httpErrorText.empty()) {
        checkRelease(server, dataFolder, installedKnown, installedVersion, result);
    }
    return result;
}
