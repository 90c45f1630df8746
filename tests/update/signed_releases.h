// Signed releases for the tests of the update's trust: a package made by Info-ZIP, the record
// the publisher would write for it, one start's check and update, and the data folder read back
// whole.
#pragma once

#include "install/digest.h"
#include "net/http_client.h"
#include "tests/support/game_package.h"
#include "tests/support/release_signing.h"
#include "tests/support/test_support.h"
#include "update/download_progress.h"
#include "update/update_download.h"
#include "update/update_plan.h"
#include "update/version_check.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

inline const std::string gameName = "Kelvarin Lite.exe";

// A package made by Info-ZIP and the record the publisher would write for it.
struct Release {
    std::string zip;
    std::string version;  // the package's MD5
    std::string type = "win_lite";
    unsigned long long serial = 1;
    std::string expires = "never";
    std::string text = "VERSION#SIGNED";
    std::string entries;  // the entry lines
    std::string mirrors;  // the mirror lines

    std::string path() const { return "/kelvarin/packages/win_lite-" + version + ".zip"; }
    std::string body() const {
        return "kelvarin-release 1\ntype=" + type + "\nversion=" + version + "\nserial=" + std::to_string(serial) +
               "\nexpires=" + expires + "\nfile=" + path() + "\nsize=" + std::to_string(zip.size()) +
               "\nsha256=" + hexDigest(Digest::Kind::Sha256, zip) + "\ntext=" + text + "\n" + entries + mirrors;
    }
    std::string signedBy(const SigningKey& key) const { return body() + key.signatureLine(body()); }
};

// The game (755) and a level (644), of the given flavour.
inline Release makeRelease(const TempDir& scratch, const std::string& flavour) {
    const std::string game = "game of " + flavour, level = std::string(5000, flavour[0]);
    Release release;
    release.zip = makePackage(scratch / flavour, {{gameName, game, 0755}, {"levels/one.lvl", level, 0644}});
    release.version = hexDigest(Digest::Kind::Md5, release.zip);
    release.entries = recordEntryLine(game, "755", gameName) + recordEntryLine(level, "644", "levels/one.lvl");
    return release;
}

// One start as a player makes it: the start-up check, then UPDATE NOW when it offers a signed
// update; with what the check logged and the run's outcome.
struct UpdateRun {
    VersionCheckResult check;
    platform::Result outcome;
    bool downloaded = false;
    std::string log;
};

// The download asks under the release keys the check ended trusting: a root's, after its
// rotation, where the check had one. retrySecond: see DownloadProgress.
inline UpdateRun checkAndUpdate(const UpdateServer& server, const UpdatePlaces& places,
                                std::chrono::milliseconds retrySecond = std::chrono::seconds(1)) {
    UpdateRun run;
    StdoutCapture out;
    run.check = checkVersion(server, places);
    if (run.check.updateAvailable && run.check.release) {
        HttpClient client;
        DownloadProgress progress;
        progress.retrySecond = retrySecond;
        UpdateServer at = server;
        if (run.check.root) at.releaseKeys = run.check.root->release.keys;
        const UpdatePlan plan = planUpdate(run.check.versionHash, run.check.release, at, places);
        run.outcome = downloadUpdate(plan, at, places, client, progress);
        run.downloaded = true;
    }
    run.log = out.text();
    return run;
}

// Every file below folder, by its path inside it.
inline std::map<std::string, std::string> folderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) files[std::filesystem::relative(item.path(), folder).string()] = readFile(item.path().string());
    }
    return files;
}

}  // namespace testsupport
