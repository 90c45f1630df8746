// The root of trust as a player sees it: the real launcher, built in with root 1 (as
// KELVARIN_UPDATE_ROOT builds one in), in a window on a private X display against a scripted
// server on a free loopback port.
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "tests/support/trust_records.h"
#include "tests/update/signed_releases.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double updateNowColumn = 9, buttonRow = 12;
const std::string rootTarget = "/kelvarin/update.php?action=root&version=";

class TrustInWindow : public ::testing::Test {
protected:
    TempDir home, temp, scratch;
    ScriptServer server;
    // Each root has keys of its own in every role: root 3 shares no key with root 1.
    SigningKey a1, a2, k1, t1, b1, b2, k2, t2, c1, c2, k3a, k3b, t3;
    Release offered = makeRelease(scratch, "offered");
    std::string rootOne;

    std::string dataFolder() const { return home / "Kelvarin/"; }

    RootDraft draft(std::uint64_t version, Signers root, Signers release, unsigned releaseThreshold,
                  const SigningKey& timestamp) const {
        RootDraft made;
        made.version = version;
        made.root = root;
        made.rootThreshold = 2;
        made.release = release;
        made.releaseThreshold = releaseThreshold;
        made.timestamp = {&timestamp};
        return made;
    }

    void SetUp() override {
        rootOne = signedBy(draft(1, {&a1, &a2}, {&k1}, 1, t1).body(), {&a1, &a2});
        writeFile(scratch / "root-1.txt", rootOne);
        fs::create_directories(dataFolder());
        server.route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, offered.version));
        server.route("/kelvarin/update.php?action=text", httpReply(200, "unsigned text"));
        server.route(offered.path(), httpReply(200, offered.zip));
    }

    // The record signed by the keys given and a timestamp of timestampKey naming it.
    void serveRelease(const Signers& releaseSigners, const SigningKey& timestampKey, long long expiresIn) {
        const std::string record = signedBy(offered.body(), releaseSigners);
        const TimestampDraft timestamp{utcFromNow(expiresIn), {{"win_lite", offered.serial, record}}};
        server.route("/kelvarin/update.php?action=timestamp", httpReply(200, signedBy(timestamp.body(), {&timestampKey})));
        server.route("/kelvarin/update.php?action=release&type=win_lite&sha256=" +
                         hexDigest(Digest::Kind::Sha256, record),
                     httpReply(200, record));
    }

    LauncherRun run() const {
        LauncherRun run{home.path(), temp.path(), server.port()};
        run.environment.emplace_back("KELVARIN_TEST_ROOT", scratch / "root-1.txt");
        return run;
    }
};

}  // namespace

// Root 1 -> 2 -> 3 in one start, then a release that only root 3's two release keys signed.
TEST_F(TrustInWindow, RotationToRootThreeThenAnUpdateSignedByItsKeys) {
    const std::string rootTwo = signedBy(draft(2, {&b1, &b2}, {&k2}, 1, t2).body(), {&a1, &a2, &b1, &b2});
    const std::string rootThree = signedBy(draft(3, {&c1, &c2}, {&k3a, &k3b}, 2, t3).body(), {&b1, &b2, &c1, &c2});
    server.route(rootTarget + "2", httpReply(200, rootTwo));
    server.route(rootTarget + "3", httpReply(200, rootThree));
    serveRelease({&k3a, &k3b}, t3, 3600);

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "root.txt"), rootThree);
    launcher.clickCell(updateNowColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), offered.version);
    EXPECT_EQ(readFile(dataFolder() + gameName), "game of offered");
    EXPECT_NE(launcher.output().find("Trusted root: version 3\n"), std::string::npos) << launcher.output();
    EXPECT_EQ(server.requestCount(rootTarget + "4"), 1u);
}

// A timestamp past its expiry (a frozen mirror): HTTP ERROR, and the installed game still plays.
TEST_F(TrustInWindow, ExpiredTimestampShowsHttpErrorWithPlayNow) {
    writeFile(dataFolder() + gameName, "installed game");
    writeFile(dataFolder() + "version.md5", std::string(32, 'e'));
    serveRelease({&k1}, t1, -3600);

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("EXPIRED RELEASE")) << launcher.diagnosis();
    const ScreenText screen = launcher.lastScreen();
    EXPECT_TRUE(findText(screen, "HTTP ERROR")) << launcher.diagnosis();
    const TextItem* play = findText(screen, "PLAY NOW");
    ASSERT_TRUE(play) << launcher.diagnosis();
    EXPECT_EQ(play->column, 0.5);  // beside RETRY
    EXPECT_EQ(play->row, 12);
    EXPECT_TRUE(findText(screen, "RETRY")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("Timestamp record refused: EXPIRED RELEASE\n"), std::string::npos)
        << launcher.output();
    EXPECT_EQ(server.requestCount(offered.path()), 0u);
}
