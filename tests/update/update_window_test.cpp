// The whole update as a player sees it: the real launcher in a window on a private X display,
// a scripted update server on a free loopback port, the screen read back from pixels.
#include "install/install_journal.h"
#include "launcher/launcher_session.h"
#include "tests/support/launcher_window.h"
#include "tests/support/md5sum.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "tests/support/update_offer_test.h"
#include "update/update_query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double leftButtonColumn = 1, middleButtonColumn = 9, buttonRow = 12;

// The stand-in game under the game's executable name, with its execute bit unless told
// otherwise, and a readme.
std::vector<PackageFile> gameFiles(unsigned gameMode = 0755) {
    return {{LauncherSession().gameExeName, standInGame(), gameMode}, {"data/readme.txt", "version 2\n"}};
}

// The number on the "<n> PERCENT" line of the UPDATING... screen, or -1 when there is none.
// At 100 the line is one cell wider than the window shows: its last letter is cut off.
double shownPercentage(const ScreenText& screen) {
    bool updating = false;
    double percent = -1;
    for (const TextItem& item : screen) {
        updating |= item.text.rfind("UPDATING", 0) == 0;
        if (item.text.find(" PERCEN") != std::string::npos) percent = std::strtod(item.text.c_str(), nullptr);
    }
    return updating ? percent : -1;
}

class UpdateInWindow : public UpdateOfferTest {
protected:
    UpdateInWindow() : UpdateOfferTest(gameFiles()) {}
};

}  // namespace

TEST_F(UpdateInWindow, SlowPackageShowsProgressThenSuccessAndThePlayedGameIsCurrent) {
    // Half the package at once, then nothing more until the percentage has been seen.
    std::string response = httpReply(200, package).bytes;
    const std::size_t half = response.size() / 2;
    server.route(packageTarget, heldReply(response.substr(0, half), response.substr(half)));
    {
        LauncherWindow launcher(run());
        startUpdate(launcher);
        ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
            double percent = shownPercentage(screen);
            return percent > 0 && percent < 100;
        })) << launcher.diagnosis();
        server.release();

        ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
        EXPECT_EQ(readFile(dataFolder() + "/version.md5"), newVersion);
        EXPECT_EQ(readFile(temp / "Kelvarin/test.zip"), package);
        launcher.clickCell(leftButtonColumn, buttonRow);  // PLAY NOW
        int exitCode = -1;
        ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
        EXPECT_EQ(exitCode, 0);
    }
    // The game could only start because unpacking restored its execute bit.
    ASSERT_TRUE(waitForFile(dataFolder() + "/game-started.txt", 30000));
    EXPECT_EQ(readFile(dataFolder() + "/data/readme.txt"), "version 2\n");

    LauncherWindow nextStart(run());
    EXPECT_TRUE(nextStart.waitForText("NOTHING NEW")) << nextStart.diagnosis();
}

// The update installs a game the system refuses to start (no execute bit): PLAY NOW on SUCCESS
// turns to the ERROR screen instead of closing, and OKAY ends the launcher.
TEST_F(UpdateInWindow, GameThatDoesNotStartAfterTheUpdateShowsErrorAndStaysOpen) {
    TempDir other;
    std::string unstartable = makePackage(other.path(), gameFiles(0644));
    const std::string unstartableVersion = md5sumOf(unstartable);
    server.route(updateQuery(UpdateAction::Md5, "win_lite"), httpReply(200, unstartableVersion));
    server.route(updateQuery(UpdateAction::Size, "win_lite"), httpReply(200, std::to_string(unstartable.size())));
    server.route(packageTarget, httpReply(200, unstartable));
    LauncherWindow launcher(run());
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    launcher.clickCell(leftButtonColumn, buttonRow);  // PLAY NOW
    ASSERT_TRUE(launcher.waitForText("GAME NOT STARTED")) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    ASSERT_EQ(screen.size(), 3u) << describe(screen);
    EXPECT_EQ(screen[0].text, "ERROR");
    EXPECT_EQ(screen[1].column, 3);  // centred: 11 - 16 / 2
    EXPECT_EQ(screen[1].row, 7);
    EXPECT_EQ(screen[1].colour, 1);
    EXPECT_EQ(screen[2].text, "OKAY");
    EXPECT_TRUE(launcher.running());
    std::string output = launcher.output();
    EXPECT_NE(output.find("executeGame()\n\treason: Permission denied\nTHE OBTAINED NEW HASH IS " + unstartableVersion + "\n"),
              std::string::npos) << output;
    EXPECT_EQ(output.find("exitUpdater()"), std::string::npos) << output;

    launcher.clickCell(middleButtonColumn, buttonRow);  // OKAY
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
}

// The whole body has come but the server keeps the connection open: the percentage is that of
// the body alone, so it reads 100, not 0 for a count that took in the response head.
TEST_F(UpdateInWindow, WholeBodyShowsAHundredPercent) {
    server.route(packageTarget, heldReply(httpReply(200, package).bytes, ""));
    LauncherWindow launcher(run());
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) { return shownPercentage(screen) == 100; }))
        << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "100.000000 PERCEN")) << describe(launcher.lastScreen());
    server.release();  // the connection closes: the download is done
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
}

TEST_F(UpdateInWindow, MissingPackageFailsAndRetryTriesAgain) {
    server.route(packageTarget, httpReply(404, "<html><body>Not Found</body></html>"));
    LauncherWindow launcher(run());
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForText("FAIL")) << launcher.diagnosis();
    EXPECT_FALSE(fs::exists(dataFolder() + "/version.md5"));

    // RETRY runs the version check again; the update is still on offer, so the download runs
    // again, and fails again on the same missing package.
    launcher.clickCell(middleButtonColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen([this](const ScreenText& screen) {
        return server.requestCount(packageTarget) == 2 && findText(screen, "FAIL") && findText(screen, "RETRY");
    })) << launcher.diagnosis();
    EXPECT_FALSE(findText(launcher.lastScreen(), "NEW UPDATE AVAILABLE"));
    EXPECT_FALSE(fs::exists(dataFolder() + "/version.md5"));
    EXPECT_TRUE(launcher.running());
}

// The player closes the window while the server has gone silent mid-package: the launcher ends
// within a few seconds instead of waiting out the server, and keeps the part for the next start.
TEST_F(UpdateInWindow, ClosingTheWindowMidDownloadEndsSoonAndKeepsThePart) {
    const std::size_t half = package.size() / 2;
    server.route(packageTarget, stallReply("HTTP/1.0 200 OK\r\nETag: \"p1\"\r\nContent-Length: " +
                                               std::to_string(package.size()) + "\r\n\r\n" + package.substr(0, half),
                                           120000));
    LauncherWindow launcher(run());
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) { return shownPercentage(screen) > 0; }))
        << launcher.diagnosis();
    launcher.sendCloseRequest();
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode, 5000)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(readFile(temp / "Kelvarin/test.zip.part"), package.substr(0, half));
    EXPECT_TRUE(fs::exists(temp / "Kelvarin/test.zip.resume"));
    EXPECT_FALSE(fs::exists(dataFolder() + "/version.md5"));
}

// Someone planted a journal that names a file outside the data folder, and a staging folder that
// is a link to a folder elsewhere. The start-up recovery touches neither target: the link goes as
// a link, the journal sets the data folder aside, and the update then on offer installs the game.
TEST_F(UpdateInWindow, APlantedJournalAndWorkLinkLeaveWhatLiesOutsideAloneAndTheUpdateRuns) {
    server.route(packageTarget, httpReply(200, package));
    fs::create_directories(dataFolder());
    writeFile(dataFolder() + "/version.md5", newVersion);  // this release, as far as the record says
    writeFile(home / "victim.txt", "the victim's own");
    fs::create_directories(scratch / "victim-folder");
    writeFile(scratch / "victim-folder/document0.txt", "kept");
    fs::create_directory_symlink(scratch / "victim-folder", dataFolder() + "/.kelvarin-staging");
    // Undoing this journal would remove "../victim.txt" as a final file the install made.
    writeFile(dataFolder() + "/.kelvarin-journal", encodeJournal({{}, {}, {{"../victim.txt", "x", false}}}));

    LauncherWindow launcher(run());
    // The first screen shows once the start-up recovery and check are over.
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
        return findText(screen, "NEW UPDATE AVAILABLE") || findText(screen, "NOTHING NEW");
    })) << launcher.diagnosis();
    EXPECT_EQ(readFile(home / "victim.txt"), "the victim's own");
    EXPECT_EQ(readFile(scratch / "victim-folder/document0.txt"), "kept");
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), newVersion);
    EXPECT_EQ(readFile(dataFolder() + "/data/readme.txt"), "version 2\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataFolder() + "/.kelvarin-staging")));
    EXPECT_FALSE(fs::exists(dataFolder() + "/.kelvarin-journal"));
}
