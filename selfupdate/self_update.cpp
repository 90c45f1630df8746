/*
 * Takes one launcher update from the folder lock to the switched pointer. runSelfUpdate decides
 * whether there is something to take, and install then downloads, places, tests and activates it,
 * in that order. The pointer is written only in switchTo, after the self-test has passed, so a
 * failure before that leaves the active version as it was.
 */
#include "selfupdate/self_update.h"

#include "install/extract_package.h"
#include "install/package_check.h"
#include "net/http_client.h"
#include "net/request_path.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/own_program.h"
#include "selfupdate/launcher_release.h"
#include "selfupdate/start_count.h"
#include "selfupdate/version_pointer.h"
#include "update/mirror_list.h"
#include "update/package_download.h"
#include "update/trusted_release.h"
#include "update/update_download.h"

#include <cstdio>
#include <ctime>

namespace {

// parseAppVersion rejects a name with this prefix, so the starter's search for the highest version
// passes over a half-built folder.
const char* const incomingPrefix = ".incoming-";

// Logs the refusal and hands the same result back, so callers can do both in one return. An empty
// version is for refusals made before a release's version is known. The short text for a full disk
// changes only the log line.
platform::Result refuse(const std::string& version, const platform::Result& why) {
    const std::string reason = why.kind == platform::Failure::DiskFull ? "disk full" : why.reason;
    if (version.empty()) std::printf("Launcher update: refused: %s\n", reason.c_str());
    else std::printf("Launcher update: %s refused: %s\n", version.c_str(), reason.c_str());
    return why;
}

// The name must match exactly, so a program inside a subfolder of the package does not count.
// install asks this before downloading, which spares the transfer of a package that could not be
// started.
bool listsProgram(const ReleaseRecord& record) {
    const std::string program = platform::programFileName(launcherProgramStem);
    for (const PackageEntry& entry : record.entries) {
        if (entry.name == program) return true;
    }
    return false;
}

// The package, whole and checked against the record, at packagePath.
platform::Result fetchPackage(const SelfUpdateJob& job, const ReleaseRecord& record, const std::string& packagePath) {
    RequestPath path = encodeRequestPath(record.file);
    if (!path.result) return path.result;
    PackageExpectation expected = signedPackageExpectation(record);
    // The digest fills the version field, so two different packages published under one version
    // number do not share an expectation.
    expected.version = record.sha256;
    expected.origin = job.server.baseUrl + ":" + std::to_string(job.server.port) + path.path;
    expected.unpackFolder = versionsFolder(job.root);
    HttpClient client;
    client.setHost(job.server.baseUrl + "/", job.server.port);
    client.setTrustedCertificates(job.server.trustedCertificates);
    if (job.readLimit) client.setReadLimit(job.readLimit);
    std::atomic<std::uint64_t> received{0};
    platform::Result fetched = downloadPackage(client, path.path, packagePath, expected, received, job.stop);
    // Mirrors are tried only after a plain failure. A stop or a full disk is returned at once,
    // since another server would not change either.
    if (fetched.kind == platform::Failure::Failed && !record.mirrors.empty()) {
        fetched = fetchFromMirrors(client, record.mirrors, path.path, packagePath, expected, received, job.stop);
    }
    if (!fetched) return fetched;
    return checkPackageEntries(packagePath, record.entries);
}

// The package unpacked beside the versions, with its record, put on the disk, then moved to
// versions/<version>/ in one step.
platform::Result placeVersion(const SelfUpdateJob& job, const VerifiedRelease& release, const std::string& packagePath) {
    const std::string version = release.record().appVersion;
    const std::string incoming = versionsFolder(job.root) + incomingPrefix + version + platform::pathSeparator;
    // Files left by an interrupted run would otherwise mix with the newly unpacked ones.
    platform::Result cleared = platform::removeTree(incoming);
    if (!cleared) return cleared;
    StagedPackage staged = unpackForStaging(packagePath, incoming, incoming);
    if (!staged.unpacked) return staged.unpacked;
    job.reached("unpacked");
    std::FILE* record = platform::createNewFile(incoming + launcherRecordName);
    if (!record) return platform::lastSystemError();
    const bool written = std::fwrite(release.text().data(), 1, release.text().size(), record) == release.text().size();
    // The system error is read before fclose, which could replace it.
    platform::Result flushed = written ? platform::flushFile(record) : platform::lastSystemError();
    std::fclose(record);
    if (!flushed) return flushed;
    // The files must be on the disk before the folder gets its final name; otherwise a power cut
    // could leave a version folder with incomplete contents.
    platform::Result synced = platform::flushFileSystem(incoming);
    if (!synced) return synced;
    job.reached("recorded");
    const std::string target = versionFolder(job.root, version);
    // The move needs the name to be free, so an earlier folder of this version goes first. It
    // cannot be the running version's folder, because only a higher version gets this far.
    platform::Result removed = platform::removeTree(target);
    if (!removed) return removed;
    return withDeniedRetries([&] { return platform::moveFolderToAbsent(incoming, target); });
}

// Runs the program from its final folder, so what is tested is what the next start would run. Only
// exit code 0 passes; the two messages tell a run that could not be completed from one that ended
// with an error.
platform::Result qualify(const SelfUpdateJob& job, const std::string& version) {
    int exitCode = -1;
    platform::Result ran = platform::runAndWait(versionProgram(job.root, version), {"--self-test"},
                                                job.selfTestTimeoutMs, exitCode);
    if (!ran) return platform::failure("--self-test " + ran.reason);
    if (exitCode != 0) return platform::failure("--self-test failed with exit code " + std::to_string(exitCode));
    return platform::success();
}

// The new version active, the running one kept as the previous; a version kept before it goes.
platform::Result switchTo(const SelfUpdateJob& job, VersionPointer pointer, const ReleaseRecord& record) {
    // Saved before previous is overwritten. With 1.1.0 active and 1.0.0 previous, taking 1.2.0
    // leaves 1.2.0 active and 1.1.0 previous, and 1.0.0 is the one dropped. The refused version
    // and its serial are carried over unchanged.
    const std::string dropped = pointer.previous;
    pointer.previous = pointer.active;
    pointer.previousSerial = pointer.serial;
    pointer.active = record.appVersion;
    pointer.serial = record.serial;
    // Both counts belong to the active version, so the new one starts from zero.
    pointer.failedStarts = 0;
    pointer.goodStarts = 0;
    platform::Result written = writeVersionPointer(job.root, pointer);
    if (!written) return written;
    job.reached("switched");
    // Only now does the pointer no longer name this folder. A failed removal is printed but does
    // not undo the switch.
    if (!dropped.empty()) platform::printReason(platform::removeTree(versionFolder(job.root, dropped)));
    return platform::success();
}

platform::Result install(const SelfUpdateJob& job, const VersionPointer& pointer, const VerifiedRelease& release) {
    const ReleaseRecord& record = release.record();
    const std::string& version = record.appVersion;
    if (!listsProgram(record)) {
        return refuse(version, platform::failure("the package holds no " + platform::programFileName(launcherProgramStem),
                                                 platform::Failure::Refused));
    }
    const std::string packagePath = job.downloadFolder + launcherPackageName;
    platform::Result folder = platform::createMissingFolders(job.downloadFolder);
    if (!folder) return refuse(version, folder);
    platform::Result fetched = fetchPackage(job, record, packagePath);
    if (fetched.kind == platform::Failure::Stopped) {
        std::printf("Launcher update: %s stopped; what arrived is kept for the next start\n", version.c_str());
        return fetched;
    }
    if (!fetched) return refuse(version, fetched);
    job.reached("fetched");
    // The package is removed after this step whether or not it succeeds, so a later try does not
    // depend on the old file.
    platform::Result placed = placeVersion(job, release, packagePath);
    (void)platform::removeFile(packagePath);
    if (!placed) return refuse(version, placed);
    std::printf("Launcher update: %s fetched\n", version.c_str());
    job.reached("placed");
    platform::Result qualified = qualify(job, version);
    if (!qualified) {
        // The pointer is not touched here, so the failed test is not remembered as a refused
        // version and a later run may try the same release again.
        platform::printReason(platform::removeTree(versionFolder(job.root, version)));
        return refuse(version, qualified);
    }
    std::printf("Launcher update: %s qualified\n", version.c_str());
    job.reached("qualified");
    platform::Result switched = switchTo(job, pointer, record);
    if (!switched) return refuse(version, switched);
    std::printf("Launcher update: %s active\n", version.c_str());
    job.reached("done");
    return platform::success();
}

}  // namespace

platform::Result runSelfUpdate(const SelfUpdateJob& job) {
    platform::FolderLock lock;
    // The lock is taken before the pointer is read and stays in scope through install, so two
    // launchers cannot place and switch versions in the same root at once.
    platform::Result locked = lock.tryTake(job.root);
    if (!locked) {
        std::printf("Launcher update: left to the launcher already updating %s\n", job.root.c_str());
        return locked;
    }
    job.reached("locked");
    std::optional<VersionPointer> pointer = readVersionPointer(job.root);
    if (!pointer) return refuse("", platform::failure("the install's pointer does not read"));
    // The serial floor and the version kept as previous both come from the pointer, so they fit
    // only if the running version is the active one. A launcher still open after a switch stops
    // here until it is restarted.
    if (pointer->active != job.runningVersion) {
        std::printf("Launcher update: off: %s runs, %s is the active version\n", job.runningVersion.c_str(),
                    pointer->active.c_str());
        return platform::success();
    }
    // Must follow the lock and the check above: it deletes each folder the pointer does not name,
    // which could otherwise be another run's staging folder or the running version itself.
    removeUnnamedVersions(job.root);
    // The launcher's record is fetched and judged as the game's is: under the roles of the root
    // the game's check trusted, through its timestamp where it has one.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const TrustedRoles roles = rolesOfCheckedRoot(job.server);
    FetchedRelease fetched = fetchTrustedRelease(job.server, roles, job.server.packageType, pointer->serial, now);
    // An HTTP failure counts as nothing being offered, so it ends in success, while a record that
    // fails judgement is a refusal.
    if (fetched.httpStatus != HttpResponse::Ok) {
        std::printf("Launcher update: no launcher release offered (HTTP ERROR %d)\n", fetched.httpStatus);
        return platform::success();
    }
    if (fetched.verdict != RecordVerdict::Accepted) {
        return refuse("", platform::failure(refusalMessage(fetched.verdict), platform::Failure::Refused));
    }
    // Uses the same time and serial floor as the fetch, so the second judgement cannot differ
    // because the clock moved on.
    LauncherReleaseRules rules{{roles.release.keys, job.server.packageType, pointer->serial, now, roles.release.threshold},
                               job.runningVersion, pointer->refusedVersion, pointer->refusedSerial};
    LauncherOffer offer = judgeLauncherRelease(fetched.release->text(), rules);
    job.reached("judged");
    if (!offer.refusal.empty()) return refuse(offer.version, platform::failure(offer.refusal, platform::Failure::Refused));
    if (!offer.release) {
        std::printf("Launcher update: %s is up to date\n", job.runningVersion.c_str());
        return platform::success();
    }
    return install(job, *pointer, *offer.release);
}
