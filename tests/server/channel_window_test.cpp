// Channels, halts and rollouts as a player meets them: releases published with server/publish,
// served by update.php, and the real launcher in a window on a virtual display, on the channel
// and with the data folder each test gives it.
#include "tests/server/reference_server.h"
#include "tests/support/launcher_window.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
using namespace servertest;

namespace {

constexpr int updateDeadlineMs = 180000;  // download, unpack and record on a loaded machine

// Each test has its own server root, signing key and players. The usual order is to publish into
// root, start a ReferenceServer on it, then open launchers with run(). A player's name selects the
// data folder, so using a name again within a test continues with what that player installed
// before.
class ChannelWindow : public ::testing::Test {
protected:
    TempDir work;
    const std::string root = work / "server";
    const std::string secretKey = work / "keys/release.pem";
    std::string publicKey;

    // The key pair must exist before the first publish: publish() and halt() sign with the secret
    // file, and run() hands the public key to the launcher. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        std::filesystem::create_directories(work / "keys");
        publicKey = makeReleaseKey(secretKey);
        ASSERT_FALSE(publicKey.empty()) << "server/keygen failed";
    }

    // Publishes a one-file game of this content, signed, with the publisher's further options;
    // the version, empty when the publisher failed. The same content is the same folder.
    std::string publish(const std::string& content, const std::string& text, std::vector<std::string> options = {}) {
        const std::string game = work / ("game-" + content);
        // A second publish of the same content leaves the folder as it was. The rollout test needs
        // this, because it expects the same version from both publishes.
        if (!fileExists(game + "/Kelvarin Lite.exe")) {
            std::filesystem::create_directories(game);
            writeFile(game + "/Kelvarin Lite.exe", content);
        }
        std::vector<std::string> argv = {KELVARIN_PYTHON, std::string(KELVARIN_SOURCE_DIR) + "/server/publish",
                                         "--root", root, "--type", "win_lite", "--text", text, "--key", secretKey};
        // The options go in before the game folder, which is the last argument.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(game);
        std::string output;
        const std::string lead = "published win_lite version ";
        // rfind with position 0 matches only at the start, so output with anything before the lead
        // counts as a failure.
        if (runProgram(argv, &output) != 0 || output.rfind(lead, 0) != 0) return "";
        // The lead is 27 characters long, so the version is the 32 characters from position 27;
        // the size and path that follow are dropped.
        return output.substr(lead.size(), 32);
    }

    // Takes no game folder, since it acts on the channel's current release. False covers both a
    // publisher that failed and one that could not be started.
    bool halt(const std::string& channel = "stable") {
        return runProgram({KELVARIN_PYTHON, std::string(KELVARIN_SOURCE_DIR) + "/server/publish", "--halt", "--root",
                           root, "--type", "win_lite", "--channel", channel, "--key", secretKey}) == 0;
    }

    // A launcher whose data folder lies in work/<player>, on a channel.
    LauncherRun run(unsigned short port, const std::string& player, const std::string& channel = "") {
        const std::string home = work / player;
        std::filesystem::create_directories(home + "/tmp");
        // The launcher gets the player's own home and temporary folder, so two players in one test
        // share nothing but the server.
        LauncherRun launcherRun(home, home + "/tmp", port);
        launcherRun.environment.push_back({"KELVARIN_TEST_RELEASE_KEYS", publicKey});
        // An empty channel leaves the variable unset, so the launcher runs on its default; the
        // first test shows that this offers the stable release.
        if (!channel.empty()) launcherRun.environment.push_back({"KELVARIN_TEST_CHANNEL", channel});
        return launcherRun;
    }

    std::string dataFolder(const std::string& player) { return work / player + "/Kelvarin/"; }

    // Takes a player from the offer to an installed game and closes the window on return, so the
    // next launcher can open on the same data folder. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    void install(unsigned short port, const std::string& player, const std::string& channel, const std::string& text) {
        LauncherWindow launcher(run(port, player, channel));
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        ASSERT_TRUE(findText(launcher.lastScreen(), text)) << launcher.diagnosis();
        launcher.clickCell(9, 12);  // UPDATE NOW
        ASSERT_TRUE(launcher.waitForText("SUCCESS", updateDeadlineMs)) << launcher.diagnosis();
    }
};

TEST_F(ChannelWindow, ABetaLauncherTakesTheBetaReleaseAndAStableOneDoesNot) {
    const std::string stable = publish("stable build", "STABLE ONE");
    const std::string beta = publish("beta build", "BETA TWO", {"--channel", "beta"});
    ASSERT_FALSE(stable.empty() || beta.empty()) << "the publisher failed";
    ReferenceServer server(ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0) << "the server did not start";

    install(server.port(), "tester", "beta", "BETA TWO");
    // version.md5 holds the version the publisher printed, which ties the installed files to the
    // beta release and not just to its text.
    EXPECT_EQ(readFile(dataFolder("tester") + "version.md5"), beta);
    EXPECT_EQ(readFile(dataFolder("tester") + "Kelvarin Lite.exe"), "beta build");

    {
        // This player has no channel set. The block closes the window before the next launcher
        // opens.
        LauncherWindow player(run(server.port(), "player"));
        ASSERT_TRUE(player.waitForText("NEW UPDATE AVAILABLE")) << player.diagnosis();
        EXPECT_TRUE(findText(player.lastScreen(), "STABLE ONE")) << player.diagnosis();
        EXPECT_FALSE(findText(player.lastScreen(), "BETA TWO")) << player.diagnosis();
    }
    // A channel with no release of its own falls back to the stable one.
    LauncherWindow nightly(run(server.port(), "nightly", "nightly"));
    ASSERT_TRUE(nightly.waitForText("NEW UPDATE AVAILABLE")) << nightly.diagnosis();
    EXPECT_TRUE(findText(nightly.lastScreen(), "STABLE ONE")) << nightly.diagnosis();
    EXPECT_NE(nightly.output().find("No release on channel nightly: asking the stable channel\n"), std::string::npos)
        << nightly.diagnosis();
}

TEST_F(ChannelWindow, AHaltedReleaseIsOfferedToNoOneWithoutItAndKeptByThoseWithIt) {
    const std::string bad = publish("bad build", "BAD ONE");
    ASSERT_FALSE(bad.empty()) << "the publisher failed";
    ReferenceServer server(ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0) << "the server did not start";
    // Only "early" installs before the halt. "late" has no data folder yet, so the two players
    // differ in nothing but having the release.
    install(server.port(), "early", "", "BAD ONE");
    ASSERT_TRUE(halt());

    for (const std::string player : {"early", "late"}) {
        SCOPED_TRACE(player);
        LauncherWindow launcher(run(server.port(), player));
        ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
        const bool halted = launcher.output().find("Release " + bad + " halted: not offered\n") != std::string::npos;
        // Both players see NOTHING NEW, but for different reasons: "early" already has the
        // release, so no halt is logged, while "late" would have been offered it and logs the
        // halt.
        EXPECT_EQ(halted, player == "late") << launcher.diagnosis();
    }
    // A halt stops the offer only: the installed game stays in place for "early", and nothing is
    // downloaded for "late".
    EXPECT_EQ(readFile(dataFolder("early") + "Kelvarin Lite.exe"), "bad build");
    EXPECT_FALSE(fileExists(dataFolder("late") + "Kelvarin Lite.exe"));

    // A new publish resumes.
    ASSERT_FALSE(publish("fixed build", "FIXED").empty());
    LauncherWindow late(run(server.port(), "late"));
    ASSERT_TRUE(late.waitForText("NEW UPDATE AVAILABLE")) << late.diagnosis();
    EXPECT_TRUE(findText(late.lastScreen(), "FIXED")) << late.diagnosis();
}

TEST_F(ChannelWindow, ARolloutAtNoneOffersNothingAndAtAllOffersTheRelease) {
    // The only step starts in the past, so it is in force, and at 0% no install is offered the
    // release.
    const std::string version = publish("rolled build", "ROLLED", {"--rollout", "0%@2000-01-01T00:00:00Z"});
    ASSERT_FALSE(version.empty()) << "the publisher failed";
    ReferenceServer server(ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0) << "the server did not start";
    {
        LauncherWindow launcher(run(server.port(), "player"));
        ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
        EXPECT_NE(launcher.output().find("Release " + version + " not offered to this install yet: rollout at 0%\n"),
                  std::string::npos)
            << launcher.diagnosis();
    }
    // Both steps lie in the past, so the later one counts and the share is 100%. Content and text
    // are unchanged, so the version must stay the same: only the rollout moves, and the running
    // server has to pick it up without a restart.
    ASSERT_EQ(publish("rolled build", "ROLLED", {"--rollout", "0%@2000-01-01T00:00:00Z 100%@2000-01-02T00:00:00Z"}),
              version);
    // The same player and data folder as before, so having been turned away once must not stick.
    LauncherWindow launcher(run(server.port(), "player"));
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "ROLLED")) << launcher.diagnosis();
    EXPECT_EQ(launcher.output().find("not offered"), std::string::npos) << launcher.diagnosis();
}

TEST_F(ChannelWindow, AGameBelowTheMinimumSerialCannotBePlayedOffline) {
    ASSERT_FALSE(publish("old build", "OLD ONE").empty()) << "the publisher failed";
    // A server that knows no release: every check there ends on HTTP ERROR 404.
    const std::string emptyRoot = work / "empty";
    std::filesystem::create_directories(emptyRoot + "/www/kelvarin");
    std::filesystem::copy_file(std::string(KELVARIN_SOURCE_DIR) + "/server/update.php",
                               emptyRoot + "/www/kelvarin/update.php");
    ReferenceServer server(ReferenceServer::Kind::PhpBuiltin, root);
    // Stands in for being offline: the server answers, but no release was ever published into its
    // root.
    ReferenceServer offline(ReferenceServer::Kind::PhpBuiltin, emptyRoot);
    ASSERT_NE(server.port(), 0) << "the server did not start";
    ASSERT_NE(offline.port(), 0) << "the server did not start";
    install(server.port(), "player", "", "OLD ONE");
    {
        LauncherWindow launcher(run(offline.port(), "player"));
        ASSERT_TRUE(launcher.waitForText("HTTP ERROR 404")) << launcher.diagnosis();
        // No minimum is known yet, so a failed check leaves the installed game playable.
        EXPECT_TRUE(findText(launcher.lastScreen(), "PLAY NOW")) << launcher.diagnosis();
        EXPECT_FALSE(findText(launcher.lastScreen(), "UPDATE REQUIRED")) << launcher.diagnosis();
    }

    // The installed build is the first release in this root, and a minimum of 2 puts it below what
    // may be played.
    ASSERT_FALSE(publish("new build", "NEW ONE", {"--min-game-serial", "2"}).empty());
    {
        // The launcher only has to see the offer. It does not update, so the old build stays
        // installed, but it learns the new minimum from this check.
        LauncherWindow launcher(run(server.port(), "player"));
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    }
    // This server cannot tell the launcher about the minimum, so UPDATE REQUIRED can only come
    // from what the previous check stored in the player's data folder.
    LauncherWindow launcher(run(offline.port(), "player"));
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 404")) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForText("UPDATE REQUIRED")) << launcher.diagnosis();
    EXPECT_FALSE(findText(launcher.lastScreen(), "PLAY NOW")) << launcher.diagnosis();
    launcher.clickCell(1, 12);  // where PLAY NOW would be
    EXPECT_TRUE(launcher.waitForText("UPDATE REQUIRED")) << launcher.diagnosis();
    // A launcher that starts the game exits, so one still running shows that the click did
    // nothing.
    EXPECT_TRUE(launcher.running()) << launcher.diagnosis();
}

}  // namespace
