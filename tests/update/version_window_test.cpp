// The version check as a player sees it: the real launcher in a real window on a private X
// display, its update server a scripted server on a loopback port of the test's own.
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace testsupport;

namespace {

const std::string md5Query = "/kelvarin/update.php?action=md5&type=win_lite";
const std::string textQuery = "/kelvarin/update.php?action=text";
const std::string fileQuery = "/kelvarin/update.php?action=file&type=win_lite";
const std::string installed = "0123456789abcdef0123456789abcdef";
const std::string offered = "fedcba9876543210fedcba9876543210";
const double retryColumn = 9, buttonRow = 12;

bool shows(const ScreenText& screen, const std::string& text, double column, double row, int colour) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row && item->colour == colour;
}

auto showsItem(const std::string& text, double column, double row, int colour) {
    return [=](const ScreenText& screen) { return shows(screen, text, column, row, colour); };
}

class VersionWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(updatePort.port(), 0);
        mkdir((home / "Kelvarin").c_str(), 0777);
        writeFile(home / "Kelvarin/version.md5", installed);
    }

    LauncherRun run() const { return LauncherRun(home.path(), temp.path(), updatePort.port()); }

    // The update server, on the port the launcher was handed; until then connects are refused.
    std::unique_ptr<ScriptServer> startServer() {
        updatePort.release();
        auto server = std::make_unique<ScriptServer>(updatePort.port());
        EXPECT_TRUE(server->isListening()) << "port " << updatePort.port() << " is taken";
        return server;
    }

    // Frames keep coming after the last action: the button under the pointer is lit, then
    // dark again once the pointer has left it.
    bool framesGoOn(LauncherWindow& launcher, const std::string& button, double column) {
        launcher.movePointerToCell(column, buttonRow);
        bool lit = launcher.waitForScreen(showsItem(button, column, buttonRow, 15));
        launcher.movePointer(700, 20);
        return lit && launcher.waitForScreen(showsItem(button, column, buttonRow, 12));
    }

    // Waits until the server has seen count requests for target.
    static bool waitForRequests(const ScriptServer& server, const std::string& target, std::size_t count) {
        for (int waited = 0; waited < LauncherWindow::defaultDeadlineMs; waited += 20) {
            if (server.requestCount(target) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir home, temp;
    ReservedPort updatePort;
};

}  // namespace

// A server behind a dead link: each query waits for the connect bound. The window does not
// wait for the check: it shows CHECKING... meanwhile, then the failure centred under the title.
TEST_F(VersionWindow, UnreachableServerShowsCheckingThenTheFailure) {
    UnansweredPort unanswered;
    if (!unanswered.isFull()) GTEST_SKIP() << "cannot make a loopback connect go unanswered here";
    auto started = std::chrono::steady_clock::now();
    LauncherWindow launcher(LauncherRun(home.path(), temp.path(), unanswered.port()));
    ASSERT_TRUE(launcher.waitForScreen(showsItem("CHECKING...", 5.5, 1, 2))) << launcher.diagnosis();
    EXPECT_EQ(launcher.lastScreen().size(), 1u) << launcher.diagnosis();  // no game: no PLAY NOW
    std::printf("first frame with the update server unreachable after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 1001", 120000)) << launcher.diagnosis();
    std::printf("the check gave up after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    const ScreenText& screen = launcher.lastScreen();
    EXPECT_TRUE(shows(screen, "HTTP ERROR", 6, 1, 2)) << describe(screen);
    EXPECT_TRUE(shows(screen, "HTTP ERROR 1001", 4, 7, 1)) << describe(screen);
    EXPECT_TRUE(shows(screen, "RETRY", retryColumn, buttonRow, 12)) << describe(screen);
}

// Down at start, back for RETRY: the press that ran the check is still held when the offer
// appears with UPDATE NOW under the pointer, and must not start the download. A new press does.
TEST_F(VersionWindow, RetryAfterTheServerReturnsOffersTheUpdate) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 1001")) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "HTTP ERROR 1001", 4, 7, 1)) << launcher.diagnosis();

    auto server = startServer();
    server->route(md5Query, httpReply(200, offered));
    server->route(textQuery, httpReply(200, "VERSION 2#NOW WITH MORE"));
    launcher.movePointerToCell(retryColumn, buttonRow);
    launcher.pressLeftButton();
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen(showsItem("UPDATE NOW", 9, buttonRow, 15))) << launcher.diagnosis();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // many frames with the press held
    launcher.releaseLeftButton();
    ASSERT_TRUE(framesGoOn(launcher, "SKIP", 1)) << launcher.diagnosis();

    const ScreenText& screen = launcher.lastScreen();
    EXPECT_TRUE(shows(screen, "NEW UPDATE AVAILABLE", 1, 1, 6)) << describe(screen);
    EXPECT_TRUE(shows(screen, "VERSION 2", 1, 3, 11)) << describe(screen);
    EXPECT_TRUE(shows(screen, "NOW WITH MORE", 1, 4, 11)) << describe(screen);
    EXPECT_EQ(server->requestCount(fileQuery), 0u);
    EXPECT_EQ(launcher.output().find("launch thread."), std::string::npos) << launcher.output();

    launcher.clickCell(9, buttonRow);
    ASSERT_TRUE(launcher.waitForText("FAIL")) << launcher.diagnosis();  // the scripted server has no package
    EXPECT_EQ(server->requestCount(fileQuery), 1u);
}

// A check that keeps failing leaves RETRY under a held button: one press, one check. Then
// the versions agree and the launcher has nothing new.
TEST_F(VersionWindow, HeldRetryChecksOnceThenNothingNew) {
    auto server = startServer();
    server->route(md5Query, httpReply(404, "<html>no</html>"));
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 404")) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "HTTP ERROR 404", 4, 7, 1)) << launcher.diagnosis();
    ASSERT_EQ(server->requestCount(md5Query), 1u);

    launcher.movePointerToCell(retryColumn, buttonRow);
    launcher.holdLeftButton(1000);
    // The check runs beside the frames; its text query is its last request.
    ASSERT_TRUE(waitForRequests(*server, textQuery, 2)) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen(showsItem("HTTP ERROR", 6, 1, 2))) << launcher.diagnosis();
    ASSERT_TRUE(framesGoOn(launcher, "RETRY", retryColumn)) << launcher.diagnosis();
    EXPECT_EQ(server->requestCount(md5Query), 2u);
    EXPECT_EQ(server->requestCount(textQuery), 2u);

    server->route(md5Query, httpReply(200, installed));
    launcher.clickCell(retryColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "NOTHING NEW", 7, 1, 6)) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "PLAY NOW", 1, 12, 12)) << launcher.diagnosis();
}

// RETRY against a server that takes the request and never answers: the check waits on its own
// thread, so the window keeps drawing ("CHECKING..." in the title's place and colour), RETRY
// does not start a second check, and the close box ends the launcher at once instead of after
// the check's receive bound (30 s).
TEST_F(VersionWindow, RetryAgainstAStalledServerKeepsTheWindowResponsive) {
    auto server = startServer();
    server->route(md5Query, {httpReply(404, "<html>no</html>"), stallReply("", 120000)});
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 404")) << launcher.diagnosis();

    launcher.clickCell(retryColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("CHECKING...", 6, 1, 2))) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "HTTP ERROR 404", 4, 7, 1)) << launcher.diagnosis();
    ASSERT_TRUE(waitForRequests(*server, md5Query, 2)) << launcher.diagnosis();

    ASSERT_TRUE(framesGoOn(launcher, "RETRY", retryColumn)) << launcher.diagnosis();
    launcher.clickCell(retryColumn, buttonRow);
    ASSERT_TRUE(framesGoOn(launcher, "RETRY", retryColumn)) << launcher.diagnosis();
    EXPECT_EQ(server->requestCount(md5Query), 2u);
    EXPECT_TRUE(shows(launcher.lastScreen(), "CHECKING...", 6, 1, 2)) << launcher.diagnosis();

    auto closed = std::chrono::steady_clock::now();
    launcher.sendCloseRequest();
    int code = -1;
    // Well under the receive bound: waiting for the check would take 30 s.
    ASSERT_TRUE(launcher.waitForExit(&code, 10000)) << launcher.diagnosis();
    std::printf("closed during a stalled RETRY check: ended after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed).count());
    EXPECT_EQ(code, 0);
}
