// How the launcher keeps what the update layer finds: the version check's results and the
// update worker's outcome, stored in LauncherState against a scripted loopback server.
#include "launcher/launcher_state.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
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

    void SetUp() override {
        LauncherState& state = launcherState();
        state.updateServerUrl = "http://127.0.0.1";
        state.updateServerPort = server.port();
    }
};

}  // namespace

// Every check replaces the last one's results, but a text query that fails keeps the text of
// the last one that answered.
TEST_F(KeptResults, CheckReplacesTheRecordAndKeepsTheLastGoodText) {
    server.route(md5Query, {httpReply(200, "abc"), httpReply(200, "abc"), httpReply(500, ""), httpReply(500, "")});
    server.route(textQuery, {httpReply(200, "First #news"), httpReply(404, "")});
    LauncherState& state = launcherState();
    state.errorText = "stale error";
    state.httpErrorText = "stale http error";
    state.versionHash = "stale hash";
    {
        StdoutCapture quiet;
        retryHttp();
    }
    EXPECT_TRUE(state.updateAvailable);
    EXPECT_EQ(state.errorText, "");
    EXPECT_EQ(state.httpErrorText, "");
    EXPECT_EQ(state.versionHash, "abc");
    EXPECT_EQ(state.updateText, "First #news");
    {
        StdoutCapture quiet;
        retryHttp();
    }
    EXPECT_EQ(state.httpErrorText, "HTTP ERROR 500");
    EXPECT_EQ(state.versionHash, "");
    EXPECT_EQ(state.updateText, "First #news");
}

// A second thread watches as the screens do: once it sees downloadDone, every other result
// must already hold its final value.
TEST_F(KeptResults, DownloadDoneIsPublishedAfterTheOtherResults) {
    std::filesystem::create_directories(home / "tree");
    writeFile(home / "tree/game.exe", "the game");
    ASSERT_EQ(std::system(("cd '" + home.path() + "/tree' && zip -q ../package.zip game.exe").c_str()), 0);
    struct Case {
        const char* label;
        ScriptedReply fileAnswer;
        std::string package;
        bool failed;
        std::string errorText;
    };
    const Case cases[] = {
        {"success", httpReply(200, "/package.zip"), readFile(home / "package.zip"), false, ""},
        {"not a zip", httpReply(200, "/package.zip"), "not a zip", true, ""},
        {"no file path", httpReply(404, ""), "", true, "URL ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.route(fileQuery, c.fileAnswer);
        server.route("/package.zip", httpReply(200, c.package));
        LauncherState& state = launcherState();
        state.errorText.clear();
        state.downloadFailed = !c.failed;  // the opposite of what the run must leave
        state.downloadDone = false;

        std::atomic<bool> watching{false};
        bool sawFailed = false;
        std::string sawError;
        std::thread watcher([&] {
            watching = true;
            while (!state.downloadDone.load(std::memory_order_acquire)) std::this_thread::yield();
            sawFailed = state.downloadFailed.load(std::memory_order_relaxed);
            sawError = state.errorText;
        });
        // The run starts only once the watcher is looking, so it sees the results arrive.
        while (!watching) std::this_thread::yield();
        {
            StdoutCapture quiet;
            runUpdateDownload();
        }
        watcher.join();
        EXPECT_EQ(sawFailed, c.failed);
        EXPECT_EQ(sawError, c.errorText);
    }
}
