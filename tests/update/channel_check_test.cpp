// The version check of a signed launcher on a channel, against a scripted server on loopback:
// the release query's exact bytes per channel, the fall back to stable, a record of another
// channel refused, and the policy lines (halt, minimum launcher) as the check logs them.
#include "tests/support/release_signing.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "update/game_requirement.h"
#include "update/version_check.h"

#include "launcher_version.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// The query for stable names no channel; the tests build another channel's query by adding
// "&channel=" and its name to this text.
const std::string stableQuery = "/kelvarin/update.php?action=release&type=win_lite";

// Gives each test its own folders, server and signing key. home is declared before xdg because
// members are built in that order and xdg takes its path from home.
class ChannelCheck : public ::testing::Test {
protected:
    TempDir home, cache;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScriptServer server;
    SigningKey key;

    std::string dataFolder() const { return home / "Kelvarin/"; }
    // Trusts this fixture's key alone, so whatever record() signs verifies here. The channel is
    // the only thing that varies from test to test.
    UpdateServer updateServer(const std::string& channel) const {
        return {"http://127.0.0.1", server.port(), "win_lite", {key.rawPublicKey()}, builtInTrustedCertificates(), channel};
    }

    // The installed version is the text "installed": a record of that version is current, and one
    // of another version is an update. The replies to the md5 and text queries hold texts that no
    // record uses, so a result of "STABLE" or "BETA" can only have come from a signed record.
    void SetUp() override {
        std::filesystem::create_directories(dataFolder());
        writeFile(dataFolder() + "version.md5", "installed");
        server.route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, "unsigned"));
        server.route("/kelvarin/update.php?action=text", httpReply(200, "unsigned text"));
    }

    // The extra lines go in before the signature is made and are covered by it, so a test of a
    // policy line never fails for a bad signature. The serial is fixed at 3. The package named
    // here is not served, as the check needs only the record.
    std::string record(const std::string& version, const std::string& text, const std::string& lines = "") const {
        const std::string body = "kelvarin-release 1\ntype=win_lite\nversion=" + version +
                                 "\nserial=3\nexpires=never\nfile=/kelvarin/packages/p.zip\nsize=10\nsha256=" +
                                 std::string(64, 'a') + "\ntext=" + text + "\n" + lines;
        return body + key.signatureLine(body);
    }

    // The capture has to exist before the check runs, and its text is read only afterwards. The
    // launcher version is left unset; a test that needs one calls checkVersion itself.
    std::pair<VersionCheckResult, std::string> check(const std::string& channel) {
        StdoutCapture out;
        VersionCheckResult result = checkVersion(updateServer(channel), {dataFolder(), cache / "Kelvarin/"});
        return {result, out.text()};
    }

    // The targets of the release queries, in order.
    std::vector<std::string> releaseTargets() const {
        std::vector<std::string> targets;
        for (const std::string& request : server.requests()) {
            // The target lies between the first two spaces of the request line, and "GET " takes
            // the first 4 characters: "GET /a?b HTTP/1.1" gives "/a?b", 4 characters from position
            // 4.
            const std::string target = request.substr(4, request.find(' ', 4) - 4);
            if (target.find("action=release") != std::string::npos) targets.push_back(target);
        }
        return targets;
    }
};

}  // namespace

// Nightly has no route of its own, so its case expects two queries in order, its own and then the
// stable one, and ends with the stable text.
TEST_F(ChannelCheck, EachChannelAsksForItsOwnRecordAndFallsBackToStable) {
    server.route(stableQuery, httpReply(200, record("stable", "STABLE")));
    server.route(stableQuery + "&channel=beta", httpReply(200, record("beta", "BETA", "channel=beta\n")));
    const struct {
        std::string channel;
        std::vector<std::string> targets;
        std::string text;
    } cases[] = {
        {"stable", {stableQuery}, "STABLE"},
        {"beta", {stableQuery + "&channel=beta"}, "BETA"},
        {"nightly", {stableQuery + "&channel=nightly", stableQuery}, "STABLE"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.channel);
        // The server keeps the requests of the earlier cases, so their number is noted here and
        // that many are cut from the front after the check.
        const std::size_t before = releaseTargets().size();
        auto [result, log] = check(test.channel);
        std::vector<std::string> targets = releaseTargets();
        targets.erase(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(targets, test.targets);
        EXPECT_TRUE(result.updateAvailable) << log;
        EXPECT_EQ(result.updateText, test.text) << log;
        // Both sides are truth values: the fall back has to be logged for nightly and must not be
        // logged for the other two.
        EXPECT_EQ(log.find("No release on channel") != std::string::npos, test.channel == "nightly") << log;
    }
}

TEST_F(ChannelCheck, ARecordOfAnotherChannelIsRefused) {
    // The record carries a good signature, so only its channel can be the reason for the refusal.
    server.route(stableQuery, httpReply(200, record("beta", "BETA", "channel=beta\n")));
    auto [result, log] = check("stable");
    EXPECT_EQ(result.httpErrorText, "WRONG RELEASE TYPE") << log;
    EXPECT_FALSE(result.release);
    EXPECT_NE(log.find("Release record refused: WRONG RELEASE TYPE\n"), std::string::npos) << log;

    // A halt value other than 1 makes the whole record bad; it is not read as a release that is
    // not halted.
    server.route(stableQuery, httpReply(200, record("v2", "T", "halt=2\n")));
    EXPECT_EQ(check("stable").first.httpErrorText, "BAD RELEASE");
}

// A halt matters only for a version that is not installed yet. With "installed" there is nothing
// to hold back and nothing is logged; with "v2" the update is withheld and logged, yet it counts
// as no error and the installed version stays in the result.
TEST_F(ChannelCheck, HaltedReleasesAsLogged) {
    server.route(stableQuery, httpReply(200, record("installed", "T", "halt=1\n")));
    auto [kept, keptLog] = check("stable");
    EXPECT_FALSE(kept.updateAvailable);
    EXPECT_EQ(keptLog.find("halted"), std::string::npos) << keptLog;

    server.route(stableQuery, httpReply(200, record("v2", "T", "halt=1\n")));
    auto [halted, haltedLog] = check("stable");
    EXPECT_FALSE(halted.updateAvailable);
    EXPECT_TRUE(halted.httpErrorText.empty());
    EXPECT_EQ(halted.versionHash, "installed");
    EXPECT_NE(haltedLog.find("Release v2 halted: not offered\n"), std::string::npos) << haltedLog;
}

// A release that needs a newer launcher offers nothing to an older one (no update, no release to
// install, the installed version kept) and says which version it waits for; the running version
// is the one the launcher names, not the update layer's own.
TEST_F(ChannelCheck, AReleaseNeedingANewerLauncherWaitsForIt) {
    struct Case {
        std::string installed;  // the record's version is installed ("v2") or not ("v1")
        std::string lines;
        std::string running;
        std::string required;  // empty: nothing waits
    } cases[] = {
        {"v1", "min_launcher=1.0.1\n", "1.0.0", "1.0.1"},
        {"v1", "min_launcher=1.0.1\n", "0.9.12", "1.0.1"},
        {"v1", "min_launcher=1.0.1\n", "1.0.1", ""},
        {"v1", "min_launcher=1.0.1\n", "1.2.0", ""},
        {"v1", "min_launcher=999.0.0\n", "", "999.0.0"},    // no version named: the build's own
        {"v1", "min_launcher=1.0.1\nhalt=1\n", "1.0.0", ""},  // not offered: nothing to wait for
        {"v2", "min_launcher=1.0.1\n", "1.0.0", ""},         // installed already
    };
    for (const Case& c : cases) {
        // Written anew for each case, since the version installed decides whether v2 is an update
        // at all.
        writeFile(dataFolder() + "version.md5", c.installed);
        server.route(stableQuery, httpReply(200, record("v2", "T", c.lines)));
        UpdateServer asking = updateServer("stable");
        asking.launcherVersion = c.running;
        StdoutCapture out;
        const VersionCheckResult result = checkVersion(asking, {dataFolder(), cache / "Kelvarin/"});
        const std::string log = out.text();
        const std::string what = c.installed + " " + c.lines + " " + c.running;
        EXPECT_EQ(result.launcherRequired, c.required) << what << log;
        EXPECT_TRUE(result.httpErrorText.empty()) << what;
        if (c.required.empty()) {
            // A case that waits for nothing must not log a held release either; the checks below
            // are for the waiting cases only.
            EXPECT_EQ(log.find(" held: "), std::string::npos) << what << log;
            continue;
        }
        EXPECT_FALSE(result.updateAvailable) << what;
        EXPECT_FALSE(result.release) << what;
        EXPECT_EQ(result.versionHash, "v1") << what;
        // With no running version named, the log has to show the build's own version, the one the
        // comparison fell back to.
        const std::string running = c.running.empty() ? KELVARIN_VERSION_TEXT : c.running;
        EXPECT_NE(log.find("Release v2 held: launcher " + running + " is older than " + c.required + ", which it needs\n"),
                  std::string::npos)
            << what << log;
    }
}

// The order matters: the halted record comes first, while no requirement has been stored, so a
// false answer shows that the check kept none.
TEST_F(ChannelCheck, AMinimumGameSerialIsKeptOnlyFromAnOfferedSignedRecord) {
    const std::vector<std::string> keys = {key.rawPublicKey()};
    server.route(stableQuery, httpReply(200, record("v2", "T", "min_game_serial=3\nhalt=1\n")));
    (void)check("stable");
    EXPECT_FALSE(gameUpdateRequired(dataFolder(), keys, "win_lite")) << "a halted release requires nothing";

    const std::string requiring = record("v2", "T", "min_game_serial=3\n");
    server.route(stableQuery, httpReply(200, requiring));
    (void)check("stable");
    // The whole record is kept, byte for byte with its signature, so that gameUpdateRequired can
    // verify it again with the keys it is given. Without a key, or for another package type, the
    // same file requires nothing.
    EXPECT_EQ(readFile(dataFolder() + requiredReleaseName), requiring);
    EXPECT_TRUE(gameUpdateRequired(dataFolder(), keys, "win_lite"));
    EXPECT_FALSE(gameUpdateRequired(dataFolder(), {}, "win_lite"));
    EXPECT_FALSE(gameUpdateRequired(dataFolder(), keys, "win_full"));

    // A requirement nobody signed blocks nothing.
    std::string forged = requiring;
    // The text replaced is 17 characters long and so is its replacement. Only the digit changes,
    // and the signature no longer fits the record.
    forged.replace(forged.find("min_game_serial=3"), 17, "min_game_serial=9");
    writeFile(dataFolder() + requiredReleaseName, forged);
    EXPECT_FALSE(gameUpdateRequired(dataFolder(), keys, "win_lite"));
}
