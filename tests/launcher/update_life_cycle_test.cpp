// The update's life cycle as a player sees it, with the real launcher in a window on a private
// X display and a scripted update server on loopback: the progress lines, RETRY after a failed
// download, one launcher per data folder, and playing when the server cannot be reached.
#include "launcher/launcher_session.h"
#include "launcher/progress_lines.h"
#include "platform/folder_lock.h"
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/support/update_offer_test.h"
#include "update/update_query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double leftButtonColumn = 1, middleButtonColumn = 9, buttonRow = 12;
// PLAY NOW where it stands beside RETRY, on HTTP ERROR.
constexpr double offlinePlayColumn = 0.5;
constexpr double progressColumn = 1;

// The stand-in game under the game's executable name and fillerBytes of incompressible data.
std::vector<PackageFile> gameFiles(std::size_t fillerBytes) {
    return {{LauncherSession().gameExeName, standInGame(), 0700}, {"data/filler.bin", randomBytes(fillerBytes, 7)}};
}

// The item that starts at (column, row), or nullptr.
const TextItem* itemAt(const ScreenText& screen, double column, double row) {
    for (const TextItem& item : screen) {
        if (item.column == column && item.row == row) return &item;
    }
    return nullptr;
}

bool shows(const ScreenText& screen, const std::string& text, double column, double row, int colour) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row && item->colour == colour;
}

// A lock the test holds on a launcher's data folder, as another launcher's update would.
struct HeldDataFolder {
    platform::FolderLock lock;
    bool take(const std::string& dataFolder) { return lock.tryTake(dataFolder + "/").ok; }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class UpdateLifeCycle : public UpdateOfferTest {
protected:
    explicit UpdateLifeCycle(std::size_t fillerBytes = 0) : UpdateOfferTest(gameFiles(fillerBytes)) {}

    // The package in small pieces with a pause before each: about 20 KB a second.
    ScriptedReply slowPackage() const { return piecesReply(httpReply(200, package).bytes, 4096, 200); }
};

// A package large enough to take several seconds at the slow pace.
class SlowUpdate : public UpdateLifeCycle {
protected:
    SlowUpdate() : UpdateLifeCycle(160 * 1000) {}
};

}  // namespace

// Under the percentage: the bytes so far and the package's size, then the speed and the time
// left, both in the message colour, from column 1 so that they fit the window.
TEST_F(SlowUpdate, ProgressLinesShowBytesSpeedAndTimeLeft) {
    server.route(packageTarget, slowPackage());
    LauncherWindow launcher(run());
    startUpdate(launcher);
    const std::regex bytes(R"(([0-9]+(\.[0-9])? (B|KB)) OF ([0-9. KMB]+))");
    const std::regex speed(R"([0-9]+(\.[0-9])? (B|KB)/S  [0-9]+:[0-9][0-9] LEFT)");
    const std::string total = formatByteCount(package.size());
    ASSERT_TRUE(launcher.waitForScreen([&](const ScreenText& screen) {
        const TextItem* first = itemAt(screen, progressColumn, 7);
        const TextItem* second = itemAt(screen, progressColumn, 8);
        std::smatch parts;
        return first && second && first->colour == 1 && second->colour == 1 &&
               std::regex_match(first->text, parts, bytes) && parts[4].str() == total &&
               parts[1].str() != "0 B" && std::regex_match(second->text, speed);
    })) << launcher.diagnosis() << "total " << total;
    EXPECT_TRUE(findText(launcher.lastScreen(), "UPDATING...")) << describe(launcher.lastScreen());
    server.release();  // the rest of the package at once

    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), newVersion);
}

// How the first run fails: the server has no package, or another launcher holds the data
// folder (FAIL then says so). RETRY checks again, finds the update still on offer and runs the
// download again, which installs it.
struct FirstFailure {
    const char* name;
    bool lockHeld;
    const char* failMessage;  // as it reads back, empty for none
};

void PrintTo(const FirstFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class RetryAfterFailure : public UpdateLifeCycle, public ::testing::WithParamInterface<FirstFailure> {};

TEST_P(RetryAfterFailure, DownloadsAgainAndSucceeds) {
    const FirstFailure& failure = GetParam();
    if (failure.lockHeld) server.route(packageTarget, httpReply(200, package));
    else server.route(packageTarget, {httpReply(404, "gone"), httpReply(200, package)});
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    auto holder = std::make_unique<HeldDataFolder>();
    if (failure.lockHeld) {
        ASSERT_TRUE(holder->take(dataFolder()));
    }
    launcher.clickCell(middleButtonColumn, buttonRow);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForText("FAIL")) << launcher.diagnosis();
    ScreenText failScreen = launcher.lastScreen();
    if (*failure.failMessage) {
        const double column = 11 - static_cast<int>(std::string(failure.failMessage).size() / 2);
        EXPECT_TRUE(shows(failScreen, failure.failMessage, column, 7, 1)) << describe(failScreen);
        EXPECT_EQ(failScreen.size(), 3u) << describe(failScreen);
    } else {
        EXPECT_EQ(failScreen.size(), 2u) << describe(failScreen);
    }
    EXPECT_FALSE(fs::exists(dataFolder() + "/version.md5"));
    holder.reset();

    launcher.clickCell(middleButtonColumn, buttonRow);  // RETRY
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), newVersion);
    EXPECT_EQ(occurrences(launcher.output(), "launch thread.\n"), 2u) << launcher.output();
    EXPECT_EQ(server.requestCount(packageTarget), failure.lockHeld ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Runs, RetryAfterFailure,
                         ::testing::Values(FirstFailure{"MissingPackage", false, ""},
                                           FirstFailure{"DataFolderLocked", true, "UPDATE IN PROGRESS"}),
                         [](const auto& info) { return std::string(info.param.name); });

// RETRY after a failed download when the check no longer offers an update, or cannot reach
// the server: the screen those results select, and no second download.
struct CheckAfterFailure {
    const char* name;
    int md5Status;
    bool sameVersion;  // the server now offers the installed version
    const char* title;
};

void PrintTo(const CheckAfterFailure& check, std::ostream* out) {
    *out << check.name;
}

class RetryFindsNoUpdate : public UpdateLifeCycle, public ::testing::WithParamInterface<CheckAfterFailure> {};

TEST_P(RetryFindsNoUpdate, ShowsWhatTheCheckSelects) {
    const CheckAfterFailure& check = GetParam();
    const std::string installed = "5d41402abc4b2a76b9719d911017c592";
    fs::create_directories(dataFolder());
    writeFile(dataFolder() + "/version.md5", installed);
    server.route(packageTarget, httpReply(404, "gone"));
    LauncherWindow launcher(run());
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForText("FAIL")) << launcher.diagnosis();

    server.route(updateQuery(UpdateAction::Md5, "win_lite"),
                 httpReply(check.md5Status, check.sameVersion ? installed : newVersion));
    launcher.clickCell(middleButtonColumn, buttonRow);  // RETRY
    ASSERT_TRUE(launcher.waitForText(check.title)) << launcher.diagnosis();
    EXPECT_EQ(occurrences(launcher.output(), "launch thread.\n"), 1u) << launcher.output();
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), installed);
}

INSTANTIATE_TEST_SUITE_P(Results, RetryFindsNoUpdate,
                         ::testing::Values(CheckAfterFailure{"NothingNew", 200, true, "NOTHING NEW"},
                                           CheckAfterFailure{"ServerError", 500, false, "HTTP ERROR"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second launcher on the data folder of one that is updating leaves the folder alone: ERROR
// "Update in progress" before any check, and OKAY closes it. Once the first launcher is
// killed, the system has dropped its lock and the next launcher checks as usual.
TEST_F(SlowUpdate, SecondLauncherWhileTheFirstUpdatesShowsUpdateInProgress) {
    server.route(packageTarget, piecesReply(httpReply(200, package).bytes, 4096, 2000));
    {
        LauncherWindow first(run());
        startUpdate(first);
        ASSERT_TRUE(first.waitForText("UPDATING...")) << first.diagnosis();
        ASSERT_TRUE(server.waitForRequests(5, 60000));  // the worker has the lock by its first query

        TempDir otherTemp;
        LauncherWindow second(LauncherRun{home.path(), otherTemp.path(), server.port()});
        ASSERT_TRUE(second.waitForText("UPDATE IN PROGRESS")) << second.diagnosis();
        const ScreenText& screen = second.lastScreen();
        EXPECT_EQ(screen.size(), 3u) << describe(screen);
        EXPECT_TRUE(shows(screen, "ERROR", 8.5, 1, 2)) << describe(screen);
        EXPECT_TRUE(shows(screen, "UPDATE IN PROGRESS", 2, 7, 1)) << describe(screen);
        EXPECT_TRUE(shows(screen, "OKAY", middleButtonColumn, buttonRow, 12)) << describe(screen);
        EXPECT_EQ(second.output().find("retryHttp()"), std::string::npos) << second.output();
        second.clickCell(middleButtonColumn, buttonRow);
        int exitCode = -1;
        ASSERT_TRUE(second.waitForExit(&exitCode)) << second.diagnosis();
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(first.running());
    }  // the first launcher is killed here, in the middle of its download

    LauncherWindow next(run());
    ASSERT_TRUE(next.waitForText("NEW UPDATE AVAILABLE")) << next.diagnosis();
}

// The package's reply with a validator, so that an unfinished download can be resumed.
std::string replyHead(const std::string& statusLine, std::size_t length, const std::string& extra = "") {
    return "HTTP/1.0 " + statusLine + "\r\nContent-Length: " + std::to_string(length) + "\r\nETag: \"v2\"\r\n" +
           extra + "\r\n";
}

// Closing the window while a slow package arrives: the transfer stops, the process ends
// within a second, and what arrived stays in the download folder. The next start resumes it:
// it asks only for the rest and installs the whole package.
TEST_F(SlowUpdate, ClosingDuringTheDownloadEndsTheProcessAndTheNextStartResumes) {
    server.route(packageTarget, piecesReply(replyHead("200 OK", package.size()) + package, 4096, 200));
    {
        LauncherWindow launcher(run());
        startUpdate(launcher);
        ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
            const TextItem* first = itemAt(screen, progressColumn, 7);
            return first && first->text.rfind("0 B", 0) != 0;
        })) << launcher.diagnosis();
        launcher.sendCloseRequest();
        int exitCode = -1;
        ASSERT_TRUE(launcher.waitForExit(&exitCode, 1000)) << launcher.diagnosis();
        EXPECT_EQ(exitCode, 0);
    }
    EXPECT_FALSE(fs::exists(dataFolder() + "/version.md5"));
    const std::string part = temp / "Kelvarin/test.zip.part";
    ASSERT_TRUE(fs::is_regular_file(part));
    const std::size_t kept = fs::file_size(part);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, package.size());
    EXPECT_EQ(readFile(part), package.substr(0, kept));

    const std::string range = "bytes " + std::to_string(kept) + "-" + std::to_string(package.size() - 1) + "/" +
                              std::to_string(package.size());
    server.route(packageTarget, rawReply(replyHead("206 Partial Content", package.size() - kept,
                                                   "Content-Range: " + range + "\r\n") +
                                         package.substr(kept)));
    LauncherWindow next(run());
    startUpdate(next);
    ASSERT_TRUE(next.waitForText("SUCCESS")) << next.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "/version.md5"), newVersion);
    const std::string request = server.requests().back();
    EXPECT_NE(request.find("\r\nrange: bytes=" + std::to_string(kept) + "-\r\n"), std::string::npos) << request;
}

// Without the server the HTTP ERROR screen offers PLAY NOW beside RETRY when the game is
// installed, and it starts the game; without the game only RETRY.
class OfflinePlay : public ::testing::TestWithParam<bool> {};

TEST_P(OfflinePlay, PlayNowOnHttpErrorOnlyWithTheGame) {
    const bool installed = GetParam();
    TempDir home, temp;
    ReservedPort nothingListens;
    ASSERT_NE(nothingListens.port(), 0);
    const std::string dataFolder = home / "Kelvarin";
    if (installed) {
        fs::create_directories(dataFolder);
        const std::string game = dataFolder + "/" + LauncherSession().gameExeName;
        fs::copy_file(builtProgram("kelvarin-stand-in-game"), game);
        fs::permissions(game, fs::perms::owner_all);
    }
    LauncherWindow launcher(LauncherRun{home.path(), temp.path(), nothingListens.port()});
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
        return shows(screen, "HTTP ERROR", 6, 1, 2) && itemAt(screen, 4, 7);
    })) << launcher.diagnosis();
    if (!installed) {
        const ScreenText& screen = launcher.lastScreen();
        EXPECT_EQ(screen.size(), 3u) << describe(screen);
        EXPECT_TRUE(shows(screen, "RETRY", middleButtonColumn, buttonRow, 12)) << describe(screen);
        return;
    }
    // Two buttons apart: PLAY NOW ends half a cell before RETRY begins, so the two read back as
    // two texts (touching, they would read as one run, "PLAY NOWRETRY").
    const ScreenText& screen = launcher.lastScreen();
    EXPECT_EQ(screen.size(), 4u) << describe(screen);
    EXPECT_TRUE(shows(screen, "PLAY NOW", offlinePlayColumn, buttonRow, 12)) << describe(screen);
    EXPECT_TRUE(shows(screen, "RETRY", middleButtonColumn, buttonRow, 12)) << describe(screen);
    launcher.movePointerToCell(offlinePlayColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
        return shows(screen, "PLAY NOW", offlinePlayColumn, buttonRow, 15) &&
               shows(screen, "RETRY", middleButtonColumn, buttonRow, 12);
    })) << launcher.diagnosis();
    EXPECT_EQ(launcher.lastScreen().size(), 4u) << describe(launcher.lastScreen());
    launcher.holdLeftButton();
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(waitForFile(dataFolder + "/game-started.txt", 30000));
    EXPECT_NE(launcher.output().find("checkIfGameExists() == 1\nexecuteGame()\nexitUpdater()\nexitUpdater()\n"),
              std::string::npos)
        << launcher.output();
}

INSTANTIATE_TEST_SUITE_P(Game, OfflinePlay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Installed" : "Missing"; });

// A server that drips its answer, a byte every few seconds, holds the start-up check for
// minutes. The window opens on CHECKING... all the same and stays the player's: with the game
// installed PLAY NOW starts it without waiting for the check; without it the close box ends the
// launcher.
class DrippingServer : public ::testing::TestWithParam<bool> {};

TEST_P(DrippingServer, WindowShowsCheckingAndOffersOfflinePlay) {
    const bool installed = GetParam();
    TempDir home, temp;
    ScriptServer server;
    ASSERT_TRUE(server.isListening());
    server.route(updateQuery(UpdateAction::Md5, "win_lite"), piecesReply(httpReply(200, "abc").bytes, 1, 4000));
    const std::string dataFolder = home / "Kelvarin";
    fs::create_directories(dataFolder);
    if (installed) {
        const std::string game = dataFolder + "/" + LauncherSession().gameExeName;
        fs::copy_file(builtProgram("kelvarin-stand-in-game"), game);
        fs::permissions(game, fs::perms::owner_all);
    }
    LauncherWindow launcher(LauncherRun{home.path(), temp.path(), server.port()});
    ASSERT_TRUE(launcher.waitForScreen([installed](const ScreenText& screen) {
        return shows(screen, "CHECKING...", 5.5, 1, 2) &&
               (!installed || shows(screen, "PLAY NOW", leftButtonColumn, buttonRow, 12));
    })) << launcher.diagnosis();
    EXPECT_EQ(launcher.lastScreen().size(), installed ? 2u : 1u) << describe(launcher.lastScreen());
    // The check is under way on its own thread, its log lines where they always were.
    ASSERT_TRUE(server.waitForRequests(1, 30000));
    EXPECT_NE(launcher.output().find("retryHttp()\n"), std::string::npos) << launcher.output();

    if (installed) launcher.clickCell(leftButtonColumn, buttonRow);
    else launcher.sendCloseRequest();
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    if (!installed) return;
    ASSERT_TRUE(waitForFile(dataFolder + "/game-started.txt", 30000));
    EXPECT_NE(launcher.output().find("checkIfGameExists() == 1\nexecuteGame()\nexitUpdater()\nexitUpdater()\n"),
              std::string::npos)
        << launcher.output();
}

INSTANTIATE_TEST_SUITE_P(Game, DrippingServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Installed" : "Missing"; });
