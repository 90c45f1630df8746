// A real deployment end to end, as the README deploys it: a release key made by server/keygen,
// the sample game published and signed into a server root that nginx serves with update.php
// run by PHP-FPM (the example site config) or that serves the publisher's static copy alone (the
// static site config, no PHP), and the real launcher with that public key in a window on a
// virtual display, clicked through UPDATE NOW and PLAY NOW like a player would.
#include "tests/server/reference_server.h"
#include "tests/support/launcher_window.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace testsupport;
using namespace servertest;

namespace {

constexpr int updateDeadlineMs = 180000;  // download, unpack and record on a loaded machine

unsigned fileMode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class NginxDeployment : public ::testing::TestWithParam<ReferenceServer::Kind> {
protected:
    TempDir work;
    const std::string root = work / "server";
    const std::string game = work / "game";
    const std::string dataFolder = work / "appdata/Kelvarin/";
    const std::string gameFile = std::filesystem::path(KELVARIN_SAMPLE_GAME_PROGRAM).filename();
    const std::string secretKey = work / "keys/release.pem";
    std::string publicKey;

    void SetUp() override {
        std::filesystem::create_directories(work / "keys");
        publicKey = makeReleaseKey(secretKey);
        ASSERT_FALSE(publicKey.empty()) << "server/keygen failed";
    }

    // The sample game with the version it shows, as a game developer would publish it.
    std::string publishSampleGame(const std::string& version, const std::string& text) {
        std::filesystem::create_directories(game);
        std::filesystem::copy_file(KELVARIN_SAMPLE_GAME_PROGRAM, game + "/" + gameFile,
                                   std::filesystem::copy_options::overwrite_existing);
        writeFile(game + "/version.txt", version + "\n");
        return publishGame(root, game, "win_lite", text, secretKey);
    }

    LauncherRun run(unsigned short serverPort) {
        std::filesystem::create_directories(work / "appdata");
        std::filesystem::create_directories(work / "tmp");
        LauncherRun launcherRun(work / "appdata", work / "tmp", serverPort);
        launcherRun.environment.push_back({"KELVARIN_SAMPLE_GAME_SECONDS", "1"});
        launcherRun.environment.push_back({"KELVARIN_TEST_RELEASE_KEYS", publicKey});
        return launcherRun;
    }
};

TEST_P(NginxDeployment, PlayerUpdatesAndStartsThePublishedGame) {
    const std::string version = publishSampleGame("2.0", "SAMPLE GAME 2.0#NOW WITH A VERSION.");
    ASSERT_EQ(version.size(), 32u) << "the publisher failed";
    ReferenceServer server(GetParam(), root);
    ASSERT_NE(server.port(), 0) << "nginx did not start";

    {
        LauncherWindow launcher(run(server.port()));
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        EXPECT_TRUE(findText(launcher.lastScreen(), "SAMPLE GAME 2.0")) << launcher.diagnosis();
        EXPECT_TRUE(findText(launcher.lastScreen(), "NOW WITH A VERSION.")) << launcher.diagnosis();
        launcher.clickCell(9, 12);  // UPDATE NOW
        ASSERT_TRUE(launcher.waitForText("SUCCESS", updateDeadlineMs)) << launcher.diagnosis();
        launcher.clickCell(1, 12);  // PLAY NOW
        int exitCode = -1;
        ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
        EXPECT_EQ(exitCode, 0);
        // Still on the launcher's display: the game opens its window there.
        ASSERT_TRUE(waitForFile(dataFolder + "sample-game-ran.txt", 60000));
    }

    // The game ran from the data folder, installed byte for byte with its permission bits.
    EXPECT_EQ(readFile(dataFolder + "sample-game-ran.txt"), "2.0\n");
    EXPECT_EQ(readFile(dataFolder + gameFile), readFile(KELVARIN_SAMPLE_GAME_PROGRAM));
    EXPECT_EQ(fileMode(dataFolder + gameFile), fileMode(KELVARIN_SAMPLE_GAME_PROGRAM));
    EXPECT_EQ(readFile(dataFolder + "version.md5"), version);
    // The signed record that was installed is kept for the next check's rollback rule.
    EXPECT_EQ(readFile(dataFolder + "release.txt"), readFile(root + "/www/kelvarin/packages/win_lite-release.txt"));

    // The next start finds the installed version current.
    LauncherWindow again(run(server.port()));
    EXPECT_TRUE(again.waitForText("NOTHING NEW")) << again.diagnosis();
}

INSTANTIATE_TEST_SUITE_P(Sites, NginxDeployment,
                         ::testing::Values(ReferenceServer::Kind::NginxFpm, ReferenceServer::Kind::NginxStatic),
                         [](const ::testing::TestParamInfo<ReferenceServer::Kind>& info) {
                             return info.param == ReferenceServer::Kind::NginxFpm ? "UpdatePhp" : "StaticFiles";
                         });

}  // namespace
