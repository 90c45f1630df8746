// The launcher updating itself, end to end: a per-user install from the tarball, launcher
// releases published and signed by server/publish and served by PHP's built-in server with
// update.php, and the real launcher started through its starter in a window on a virtual display.
#include "tests/selfupdate/launcher_install.h"
#include "tests/server/reference_server.h"
#include "tests/support/launcher_window.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace testsupport;
using namespace selfupdatetest;
namespace fs = std::filesystem;

namespace {

constexpr int updateDeadlineMs = 180000;  // fetch, unpack and a self-test on a loaded machine

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SelfUpdateWindow : public ::testing::Test {
protected:
    TempDir work;
    const std::string prefix = work / "prefix";
    const std::string root = work / "server";
    ReleaseKey k1 = makeKey(work / "keys/k1.pem");

    void SetUp() override {
        ASSERT_FALSE(k1.publicKey.empty()) << "server/keygen failed";
        ASSERT_TRUE(installFromTarball(prefix, builtProgram("kelvarin-launcher-e2e"), k1.publicKey));
        fs::create_directories(work / "appdata");
        fs::create_directories(work / "tmp");
    }

    // The working test build of the next version, built with K1 and signed by it.
    bool publishNextLauncher() {
        return !publishLauncher(root, work / "launcher", builtProgram("kelvarin-launcher-e2e-next"), nextVersion,
                                k1.publicKey, {k1})
                    .empty();
    }

    LauncherRun run(unsigned short port) {
        LauncherRun launcherRun(work / "appdata", work / "tmp", port);
        launcherRun.program = prefix + "/bin/kelvarin-launcher";
        launcherRun.environment.push_back({"XDG_CACHE_HOME", work / "cache"});
        return launcherRun;
    }

    // The starter run without a window, as a shell would: its output and exit status.
    CommandResult runStarter(unsigned short port, const std::string& arguments = "") {
        return runCommand("XDG_DATA_HOME=" + shellQuoted(work / "appdata") + " XDG_CACHE_HOME=" +
                          shellQuoted(work / "cache") + " KELVARIN_TEST_UPDATE_PORT=" + std::to_string(port) + " " +
                          shellQuoted(prefix + "/bin/kelvarin-launcher") + " " + arguments);
    }

    static bool waitForOutput(LauncherWindow& launcher, const std::string& text, int deadlineMs = updateDeadlineMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (launcher.output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // One start in a window that shows the game's offer and waits for line, then closes.
    std::string startUntil(unsigned short port, const std::string& line) {
        LauncherWindow launcher(run(port));
        EXPECT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        EXPECT_TRUE(waitForOutput(launcher, line)) << line << "\n" << launcher.diagnosis();
        launcher.pressEscape();
        int code = -1;
        EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
        EXPECT_EQ(code, 0);
        return launcher.output();
    }
};

}  // namespace

TEST_F(SelfUpdateWindow, FetchesAndQualifiesANewVersionAndTheNextStartRunsIt) {
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1));
    ASSERT_TRUE(publishNextLauncher());
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);

    const std::string first = startUntil(server.port(), "Launcher update: " + nextVersion + " active\n");
    const size_t fetched = first.find("Launcher update: " + nextVersion + " fetched\n");
    const size_t qualified = first.find("Self-test passed\nLauncher update: " + nextVersion + " qualified\n");
    ASSERT_NE(fetched, std::string::npos) << first;
    ASSERT_NE(qualified, std::string::npos) << first;
    EXPECT_LT(fetched, qualified);
    EXPECT_NE(first.find("Launcher version: " + installedVersion + "\n"), std::string::npos) << first;
    // After the game's start-up check, and the game's offer untouched by the launcher's record.
    EXPECT_LT(first.find("THE OBTAINED NEW HASH IS"), fetched);
    EXPECT_EQ(readFile(versionsRoot(prefix) + "versions/" + nextVersion + "/launcher-release.txt"),
              readFile(root + "/www/kelvarin/packages/" + launcherType + "-release.txt"));

    EXPECT_EQ(runStarter(server.port(), "--version").output, "kelvarin-launcher " + nextVersion + "\n");
    LauncherWindow second(run(server.port()));
    ASSERT_TRUE(second.waitForText("NEW UPDATE AVAILABLE")) << second.diagnosis();
    EXPECT_TRUE(findText(second.lastScreen(), "GAME GAME 2")) << second.diagnosis();
    second.clickCell(9, 12);  // UPDATE NOW: the game's update, as before
    ASSERT_TRUE(second.waitForText("SUCCESS", updateDeadlineMs)) << second.diagnosis();
    EXPECT_EQ(readFile(work / "appdata/Kelvarin/Kelvarin Lite.exe"), "game 2");
    EXPECT_NE(second.output().find("Launcher version: " + nextVersion + "\n"), std::string::npos) << second.output();
    // The running version offers itself: nothing more to fetch.
    ASSERT_TRUE(waitForOutput(second, "Launcher update: " + nextVersion + " is up to date\n")) << second.diagnosis();
    EXPECT_EQ(occurrences(second.output(), "Launcher update: " + nextVersion + " fetched"), 0u) << second.output();
    second.pressEscape();
    int code = -1;
    EXPECT_TRUE(second.waitForExit(&code)) << second.diagnosis();
}

TEST_F(SelfUpdateWindow, VersionThatFailsEveryStartIsRolledBackAfterTwoAndNotTakenAgain) {
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1));
    ASSERT_FALSE(publishLauncher(root, work / "launcher", builtProgram("kelvarin-launcher-e2e-broken"), laterVersion,
                                 k1.publicKey, {k1})
                     .empty());
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);

    startUntil(server.port(), "Launcher update: " + laterVersion + " active\n");
    for (int start = 1; start <= 2; ++start) {
        CommandResult failed = runStarter(server.port());
        EXPECT_EQ(failed.status, 3) << failed.output;
        EXPECT_NE(failed.output.find("Launcher version: " + laterVersion), std::string::npos) << failed.output;
    }
    const std::string back = startUntil(server.port(), "Launcher update: " + laterVersion + " refused: rolled back");
    EXPECT_NE(back.find("Launcher update: " + laterVersion + " rolled back: 2 starts did not reach the first frame "
                        "and the version check; " + installedVersion + " active again\n"),
              std::string::npos)
        << back;
    EXPECT_NE(back.find("Launcher version: " + installedVersion + "\n"), std::string::npos) << back;
    EXPECT_EQ(back.find(" fetched"), std::string::npos) << back;
    EXPECT_EQ(runStarter(server.port(), "--version").output, "kelvarin-launcher " + installedVersion + "\n");
}

// A launcher a package manager installed (the .deb's /usr/bin, here a folder mounted read-only in
// a mount namespace of the launcher's own) never updates itself, and says so in one line; a
// launcher started from a folder it may write but not from a per-user install neither.
TEST_F(SelfUpdateWindow, LauncherOutsideAPerUserInstallLeavesItselfAlone) {
    if (runCommand("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespace here for a read-only /usr/bin";
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1));
    ASSERT_TRUE(publishNextLauncher());
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);
    const std::string bin = work / "usr/bin";
    fs::create_directories(bin);
    fs::copy_file(builtProgram("kelvarin-launcher-e2e"), bin + "/kelvarin-launcher");
    writeFile(bin + "/release-keys.txt", k1.publicKey + "\n");
    const std::string readOnly = work / "read-only-usr-bin";
    writeFile(readOnly, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$0/kelvarin-launcher\"' " +
                            shellQuoted(bin) + "\n");
    fs::permissions(readOnly, fs::perms::owner_all);

    struct Case {
        std::string program;
        std::string line;
    };
    for (const Case& c : {Case{readOnly, "Launcher update: off: " + bin + "/ is not writable by this user; its package "
                                         "manager updates this launcher\n"},
                          Case{bin + "/kelvarin-launcher",
                               "Launcher update: off: not started from a per-user install (versions/<X.Y.Z>/ and a "
                               "pointer)\n"}}) {
        LauncherRun launcherRun = run(server.port());
        launcherRun.program = c.program;
        LauncherWindow launcher(launcherRun);
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        EXPECT_TRUE(waitForOutput(launcher, c.line)) << c.line << launcher.diagnosis();
        EXPECT_EQ(occurrences(launcher.output(), "Launcher update:"), 1u) << launcher.output();
        launcher.pressEscape();
        int code = -1;
        EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    }
    EXPECT_EQ(everythingBelow(bin), (std::set<std::string>{"kelvarin-launcher", "release-keys.txt"}));
}

// A game release that needs a newer launcher than the installed one: the launcher updates
// itself first and installs nothing of the game, and asks the player to restart; the next start,
// the new version, offers and installs the game.
TEST_F(SelfUpdateWindow, AGameNeedingANewerLauncherWaitsForTheLaunchersOwnUpdate) {
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1, {"--min-launcher", nextVersion}));
    ASSERT_TRUE(publishNextLauncher());
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);
    const std::string game = work / "appdata/Kelvarin/Kelvarin Lite.exe";

    LauncherWindow first(run(server.port()));
    ASSERT_TRUE(first.waitForText("RESTART THE LAUNCHER", updateDeadlineMs)) << first.diagnosis();
    EXPECT_TRUE(findText(first.lastScreen(), "ERROR")) << first.diagnosis();
    const std::string log = first.output();
    const size_t held = log.find(" held: launcher " + installedVersion + " is older than " + nextVersion +
                                 ", which it needs\n");
    const size_t active = log.find("Launcher update: " + nextVersion + " active\n");
    const size_t waits = log.find("Game update waits for the next start: launcher " + nextVersion + " is active\n");
    ASSERT_NE(held, std::string::npos) << log;
    ASSERT_NE(active, std::string::npos) << log;
    ASSERT_NE(waits, std::string::npos) << log;
    EXPECT_LT(held, active);
    EXPECT_LT(active, waits);
    EXPECT_EQ(log.find("launch thread."), std::string::npos) << "no game download: " << log;
    EXPECT_FALSE(fs::exists(game));
    first.clickCell(9, 12);  // OKAY
    int code = -1;
    EXPECT_TRUE(first.waitForExit(&code)) << first.diagnosis();
    EXPECT_EQ(code, 0);

    LauncherWindow second(run(server.port()));
    ASSERT_TRUE(second.waitForText("NEW UPDATE AVAILABLE")) << second.diagnosis();
    EXPECT_TRUE(findText(second.lastScreen(), "GAME GAME 2")) << second.diagnosis();
    second.clickCell(9, 12);  // UPDATE NOW
    ASSERT_TRUE(second.waitForText("SUCCESS", updateDeadlineMs)) << second.diagnosis();
    EXPECT_EQ(readFile(game), "game 2");
    EXPECT_NE(second.output().find("Launcher version: " + nextVersion + "\n"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find(" held: "), std::string::npos) << second.output();
    second.pressEscape();
    EXPECT_TRUE(second.waitForExit(&code)) << second.diagnosis();
}

// When the launcher cannot reach the version the game's release needs, the game is not installed
// and HTTP ERROR says so, with the line why: first no launcher release is offered at all, then
// (after RETRY) the one offered is newer than the installed launcher but still too old: it is
// taken, and the game still waits.
TEST_F(SelfUpdateWindow, AGameNeedingALauncherThatCannotComeIsNotInstalled) {
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1, {"--min-launcher", laterVersion}));
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);

    LauncherWindow launcher(run(server.port()));
    ASSERT_TRUE(launcher.waitForText("LAUNCHER TOO OLD", updateDeadlineMs)) << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "HTTP ERROR")) << launcher.diagnosis();
    const std::string none = launcher.output();
    const size_t unoffered = none.find("Launcher update: no launcher release offered (HTTP ERROR 404)\n");
    const size_t held = none.find("Game update held: the release needs launcher " + laterVersion +
                                  " or later; the newest here is " + installedVersion + "\n");
    ASSERT_NE(unoffered, std::string::npos) << none;
    ASSERT_NE(held, std::string::npos) << none;
    EXPECT_LT(unoffered, held);

    ASSERT_TRUE(publishNextLauncher());
    launcher.clickCell(9, 12);  // RETRY
    ASSERT_TRUE(waitForOutput(launcher, "Game update held: the release needs launcher " + laterVersion +
                                            " or later; the newest here is " + nextVersion + "\n"))
        << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForText("LAUNCHER TOO OLD")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("Launcher update: " + nextVersion + " active\n"), std::string::npos);
    EXPECT_EQ(launcher.output().find("launch thread."), std::string::npos) << launcher.output();
    EXPECT_FALSE(fs::exists(work / "appdata/Kelvarin/Kelvarin Lite.exe"));
    launcher.pressEscape();
    int code = -1;
    EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
}

// The publisher moves from key K1 to K2 in band: a launcher built with K2 is published signed by
// K1 (which the installed launcher trusts) and by K2 (which its self-test asks for: signed by K1
// alone it never becomes active); afterwards game and launcher records signed by K2 alone install.
TEST_F(SelfUpdateWindow, KeysRotateInBand) {
    ReleaseKey k2 = makeKey(work / "keys/k2.pem");
    ASSERT_FALSE(k2.publicKey.empty());
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 2", k1));
    const std::string rotating = builtProgram("kelvarin-launcher-e2e-next");
    ASSERT_FALSE(publishLauncher(root, work / "launcher", rotating, nextVersion, k2.publicKey, {k1}).empty());
    servertest::ReferenceServer server(servertest::ReferenceServer::Kind::PhpBuiltin, root);
    ASSERT_NE(server.port(), 0);

    const std::string refused = startUntil(server.port(), "Launcher update: " + nextVersion + " refused: ");
    EXPECT_NE(refused.find("Self-test failed: this build's keys do not accept the record it came with\n"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("refused: --self-test failed with exit code 1\n"), std::string::npos) << refused;
    EXPECT_EQ(runStarter(server.port(), "--version").output, "kelvarin-launcher " + installedVersion + "\n");

    ASSERT_FALSE(publishLauncher(root, work / "launcher", rotating, nextVersion, k2.publicKey, {k1, k2}).empty());
    startUntil(server.port(), "Launcher update: " + nextVersion + " active\n");

    // From now on K2 alone signs.
    ASSERT_TRUE(publishSmallGame(root, work / "game", "game 3", k2));
    ASSERT_FALSE(publishLauncher(root, work / "launcher", builtProgram("kelvarin-launcher-e2e-later"), laterVersion,
                                 k2.publicKey, {k2})
                     .empty());
    LauncherWindow launcher(run(server.port()));
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "GAME GAME 3")) << launcher.diagnosis();
    EXPECT_TRUE(waitForOutput(launcher, "Launcher update: " + laterVersion + " active\n")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("Launcher version: " + nextVersion + "\n"), std::string::npos);
    launcher.clickCell(9, 12);  // UPDATE NOW: the game signed by K2 alone installs
    ASSERT_TRUE(launcher.waitForText("SUCCESS", updateDeadlineMs)) << launcher.diagnosis();
    EXPECT_EQ(readFile(work / "appdata/Kelvarin/Kelvarin Lite.exe"), "game 3");
    launcher.pressEscape();
    int code = -1;
    EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    EXPECT_EQ(runStarter(server.port(), "--version").output, "kelvarin-launcher " + laterVersion + "\n");
}

// A build with KELVARIN_SELF_UPDATE=OFF started from a per-user install never asks for its own
// record: only the game's queries reach its update server (a python3 server on port 8080 of a
// network namespace of the launcher's own, logging every request).
TEST_F(SelfUpdateWindow, BuildWithSelfUpdateOffNeverAsksForItsRecord) {
    if (runCommand("unshare -rn true").status != 0) GTEST_SKIP() << "no network namespace here";
    const std::string offPrefix = work / "off";
    ASSERT_TRUE(installFromTarball(offPrefix, builtProgram("kelvarin-launcher-self-update-off"), ""));
    const std::string server = work / "logging_server.py", log = work / "requests.log";
    writeFile(server, "import http.server, sys\n"
                      "class Handler(http.server.BaseHTTPRequestHandler):\n"
                      "    def do_GET(self):\n"
                      "        with open(sys.argv[2], 'a') as f: f.write(self.path + '\\n')\n"
                      "        self.send_response(404); self.send_header('Content-Length', '0'); self.end_headers()\n"
                      "    def log_message(self, *arguments): pass\n"
                      "listening = http.server.HTTPServer(('127.0.0.1', 8080), Handler)\n"
                      "open(sys.argv[3], 'w').close()\n"
                      "listening.serve_forever()\n");
    const std::string script = work / "start-in-namespace.sh";
    writeFile(script, "#!/bin/sh\n"
                      "exec unshare -rn sh -c 'ip link set lo up || exit 1\n"
                      "python3 \"$0\" 8080 \"$1\" \"$1.ready\" & server=$!\n"
                      "while [ ! -e \"$1.ready\" ]; do sleep 0.05; done\n"
                      "\"$2\"; status=$?; kill $server; exit $status' " +
                          shellQuoted(server) + " " + shellQuoted(log) + " " +
                          shellQuoted(offPrefix + "/bin/kelvarin-launcher") + "\n");
    fs::permissions(script, fs::perms::owner_all);
    LauncherRun launcherRun = run(0);
    launcherRun.program = script;
    {
        LauncherWindow launcher(launcherRun);
        const std::string off = "Launcher update: off: this build does not update itself\n";
        EXPECT_TRUE(waitForOutput(launcher, off)) << launcher.diagnosis();
        EXPECT_EQ(occurrences(launcher.output(), "Launcher update:"), 1u) << launcher.output();
        launcher.pressEscape();
        int code = -1;
        EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    }
    const std::string requests = readFile(log);
    EXPECT_NE(requests.find("type=win_lite"), std::string::npos) << requests;  // the game's check reached it
    EXPECT_EQ(requests.find("type=" + launcherType), std::string::npos) << requests;
}
