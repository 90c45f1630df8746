// How the launcher keeps what the update layer finds: the version check's results and the
// update worker's outcome, stored in the session against a scripted loopback server.
#include "install/data_folder.h"
#include "launcher/launcher_session.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "platform/folder_lock.h"
#include "tests/support/game_package.h"
#include "tests/support/script_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace testsupport;

namespace {

const std::string md5Query = "/kelvarin/update.php?action=md5&type=win_lite";
const std::string textQuery = "/kelvarin/update.php?action=text";
const std::string fileQuery = "/kelvarin/update.php?action=file&type=win_lite";

class KeptResults : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv tmpdir{"TMPDIR", home.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", home.path().c_str()};
    ScriptServer server;
    LauncherSession state;

    void SetUp() override {
        state.updateServerUrl = "http://127.0.0.1";
        state.updateServerPort = server.port();
    }
};

std::string getDataFolderQuietly() {
    StdoutCapture quiet;
    return getDataFolder();
}

}  // namespace

// Every check replaces the last one's results, but a text query that fails keeps the text of
// the last one that answered.
TEST_F(KeptResults, CheckReplacesTheRecordAndKeepsTheLastGoodText) {
    server.route(md5Query, {httpReply(200, "abc"), httpReply(200, "abc"), httpReply(500, ""), httpReply(500, "")});
    server.route(textQuery, {httpReply(200, "First #news"), httpReply(404, "")});
    state.errorText = "stale error";
    state.httpErrorText = "stale http error";
    state.versionHash = "stale hash";
    {
        StdoutCapture quiet;
        retryHttp(state);
    }
    EXPECT_TRUE(state.updateAvailable);
    EXPECT_EQ(state.errorText, "");
    EXPECT_EQ(state.httpErrorText, "");
    EXPECT_EQ(state.versionHash, "abc");
    EXPECT_EQ(state.updateText, "First #news");
    {
        StdoutCapture quiet;
        retryHttp(state);
    }
    EXPECT_EQ(state.httpErrorText, "HTTP ERROR 500");
    EXPECT_EQ(state.versionHash, "");
    EXPECT_EQ(state.updateText, "First #news");
}

// The worker runs on its own thread and posts its outcome; the frame loop's step takes it, and
// the session then holds every result of the run at once.
TEST_F(KeptResults, WorkerOutcomeReachesTheSessionWhole) {
    const std::string package = makePackage(home.path(), {{"game.exe", "the game"}});
    ASSERT_FALSE(package.empty());
    // Packages Info-ZIP's zip wrote in forms the launcher does not unpack.
    writeFile(home.path() + "/game.exe", std::string(5000, 'g'));
    const CommandResult zipped = runCommand("cd " + shellQuoted(home.path()) + " && zip -q -P secret encrypted.zip game.exe && " +
                                            "zip -q -Z bzip2 bzip2.zip game.exe");
    ASSERT_EQ(zipped.status, 0) << zipped.output;
    const std::string encrypted = readFile(home.path() + "/encrypted.zip");
    const std::string bzip2 = readFile(home.path() + "/bzip2.zip");
    struct Case {
        const char* label;
        ScriptedReply fileAnswer;
        std::string package;
        bool failed;
        std::string errorText;
        bool lockHeld = false;  // as another launcher's update holds it
        std::string failMessage = "";
    };
    const Case cases[] = {
        {"success", httpReply(200, "/package.zip"), package, false, ""},
        {"not a zip", httpReply(200, "/package.zip"), "not a zip", true, ""},
        {"no file path", httpReply(404, ""), "", true, "URL ERROR"},
        {"a file path with a line end", httpReply(200, "/pack\nage.zip"), package, true, "URL ERROR"},
        {"an encrypted entry", httpReply(200, "/package.zip"), encrypted, true, "", false, "PACKAGE NOT SUPPORTED"},
        {"a bzip2 entry", httpReply(200, "/package.zip"), bzip2, true, "", false, "PACKAGE NOT SUPPORTED"},
        {"data folder locked", httpReply(200, "/package.zip"), package, true, "", true, "Update in progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.route(fileQuery, c.fileAnswer);
        server.route("/package.zip", httpReply(200, c.package));
        state.errorText.clear();
        state.failMessage = "stale";
        platform::FolderLock otherLauncher;
        if (c.lockHeld) {
            StdoutCapture quiet;
            ASSERT_TRUE(otherLauncher.tryTake(getDataFolder()).ok);
        }

        {
            StdoutCapture quiet;
            startDownload(state);
            while (state.phase() == Phase::Updating) {
                collectDownload(state);
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(state.phase(), c.failed ? Phase::Fail : Phase::Success);
        EXPECT_EQ(state.errorText, c.errorText);
        EXPECT_EQ(state.failMessage, c.failMessage);
        // The run's own lock is gone with the run.
        otherLauncher.release();
        platform::FolderLock next;
        EXPECT_TRUE(next.tryTake(getDataFolderQuietly()).ok);
    }
}

// A check that ends on an HTTP error looks for the game when offline play is on, so that the
// HTTP ERROR screen can offer PLAY NOW; other results never offer it.
TEST_F(KeptResults, HttpErrorLooksForTheGameWithOfflinePlay) {
    const std::string game = getDataFolderQuietly() + state.gameExeName;
    struct Case {
        bool offlinePlay, gameThere;
        int md5Status;
        bool gameInstalled;
    } cases[] = {
        {true, true, 500, true},   {true, false, 500, false}, {false, true, 500, false},
        {true, true, 200, false},  // no HTTP error: no need to look
    };
    const bool built = state.offlinePlay;
    for (const Case& c : cases) {
        server.route(md5Query, httpReply(c.md5Status, "abc"));
        if (c.gameThere) writeFile(game, "the game");
        else std::filesystem::remove(game);
        state.offlinePlay = c.offlinePlay;
        state.gameInstalled = !c.gameInstalled;
        {
            StdoutCapture quiet;
            retryHttp(state);
        }
        EXPECT_EQ(state.gameInstalled, c.gameInstalled) << c.offlinePlay << c.gameThere << c.md5Status;
    }
    state.offlinePlay = built;
}
