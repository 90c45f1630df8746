#include "update/version_check.h"

#include "install/data_folder.h"
#include "platform/files.h"
#include "update/game_requirement.h"
#include "update/install_id.h"
#include "update/installed_release.h"
#include "update/release_offer.h"
#include "update/release_record.h"
#include "update/trusted_release.h"
#include "update/update_query.h"

#include "launcher_version.h"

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
    // 407: a proxy between the launcher and the server wants credentials it was not given.
    result.httpErrorText = status == 407 ? "PROXY AUTH" : "HTTP ERROR " + std::to_string(status);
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

void refuseRecord(VersionCheckResult& result, RecordVerdict verdict) {
    std::printf("Release record refused: %s\n", refusalMessage(verdict).c_str());
    result.httpErrorText = refusalMessage(verdict);
    result.updateAvailable = true;
}

// The signed record decides what is offered: its version against the installed one, its text.
void checkRelease(const UpdateServer& server, const std::string& dataFolder, bool installedKnown,
                  const std::string& installedVersion, VersionCheckResult& result) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const TrustedRoles roles = currentRoles(server, dataFolder, now);
    result.root = roles.root;
    if (!roles.refusal.empty()) {
        result.httpErrorText = roles.refusal;
        result.updateAvailable = true;
        return;
    }
    // Read once: the serial floor of the record asked for, and the serial a requirement is held against.
    const std::uint64_t installedSerial = rollbackFloor(dataFolder, roles.release.keys, server.packageType);
    FetchedRelease fetched = fetchTrustedRelease(server, roles, server.packageType, installedSerial, now);
    if (fetched.httpStatus != HttpResponse::Ok) return reportHttpError(result, fetched.httpStatus);
    if (fetched.verdict != RecordVerdict::Accepted) {
        result.httpErrorText = refusalMessage(fetched.verdict);
        result.updateAvailable = true;
        return;
    }
    const ReleaseRecord& record = fetched.release->record();
    std::optional<ReleasePolicy> policy = readReleasePolicy(record);
    // A record of another channel is refused as one of another type would be.
    if (!policy) return refuseRecord(result, RecordVerdict::BadRecord);
    if (!channelServes(*policy, server.channel)) return refuseRecord(result, RecordVerdict::WrongType);
    std::printf("Signed release: %s, serial %llu\n", record.version.c_str(),
                static_cast<unsigned long long>(record.serial));
    const OfferContext context{installedKnown && installedVersion == record.version, now,
                               [&dataFolder] { return installIdOf(dataFolder); }};
    const OfferDecision offer = decideOffer(record, *policy, context);
    if (offer == OfferDecision::Halted || offer == OfferDecision::OutsideRollout) {
        result.updateAvailable = false;
        result.versionHash = installedVersion;
        return;
    }
    keepGameRequirement(dataFolder, *fetched.release, installedSerial);
    if (offer == OfferDecision::Offered) {
        const std::string running = server.launcherVersion.empty() ? KELVARIN_VERSION_TEXT : server.launcherVersion;
        result.launcherRequired = launcherRequirement(record, *policy, running);
    }
    // Offered to a launcher too old for it: nothing is offered until the launcher has updated
    // itself, and the installed version stands.
    if (!result.launcherRequired.empty()) {
        result.updateAvailable = false;
        result.versionHash = installedVersion;
        return;
    }
    result.updateAvailable = !installedKnown || installedVersion != record.version;
    result.versionHash = result.updateAvailable ? record.version : installedVersion;
    result.textAnswered = true;
    result.updateText = record.text;
    result.release = std::move(fetched.release);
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
