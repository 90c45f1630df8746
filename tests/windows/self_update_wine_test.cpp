// The Windows launcher updating itself under wine, through the player's installer: the installer
// (with the starter) installed silently into a wine prefix of the test's own, a newer launcher-win64
// release published and signed by server/publish and served by PHP's built-in server with
// update.php. The installed launcher runs in a real window; the kills and the denied renames drive
// one update run in a process of its own (kelvarin-self-update-child.exe), which ends itself with
// TerminateProcess at a step; kelvarin-hold-file.exe holds a file open without delete sharing,
// as an antivirus does.
#include "selfupdate/version_pointer.h"
#include "tests/selfupdate/launcher_install.h"
#include "tests/server/reference_server.h"
#include "tests/support/launcher_window.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"
#include "tests/windows/wine_prefix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace testsupport;
using namespace selfupdatetest;
using windowstest::withoutCarriageReturns;
namespace fs = std::filesystem;

namespace {

const std::string windowsBuild = KELVARIN_WINDOWS_BUILD_DIR;
const std::string windowsType = "launcher-win64";
const std::string program = "kelvarin-launcher.exe";
constexpr int updateDeadlineMs = 300000;  // a fetch, an unpack and a self-test under wine on a loaded machine


bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A program started in the background whose output goes to a file, polled by the test.
struct BackgroundRun {
    std::string output;
    std::string status;
    std::string read() const { return withoutCarriageReturns(readFile(output)); }
    bool ended() const { return fs::exists(status) && !readFile(status).empty(); }
};

BackgroundRun startInBackground(const std::string& command, const std::string& files) {
    BackgroundRun run{files + ".out", files + ".status"};
    const std::string line = "(" + command + " >" + shellQuoted(run.output) + " 2>&1; echo $? >" +
                             shellQuoted(run.status + ".new") + "; mv " + shellQuoted(run.status + ".new") + " " +
                             shellQuoted(run.status) + ") </dev/null >/dev/null 2>&1 &";
    EXPECT_EQ(runCommand(line).status, 0);
    return run;
}

class WineSelfUpdate : public ::testing::Test {
protected:
    TempDir work;
    windowstest::WinePrefix prefix{work / "prefix", windowsBuild};
    const std::string serverRoot = work / "server";
    ReleaseKey k1 = makeKey(work / "keys/k1.pem");
    std::unique_ptr<servertest::ReferenceServer> server;

    void SetUp() override {
        ASSERT_FALSE(k1.publicKey.empty()) << "server/keygen failed";
        ASSERT_FALSE(publishLauncher(serverRoot, work / "launcher", windowsBuild + "/tests/kelvarin-launcher-e2e-next.exe",
                                     nextVersion, k1.publicKey, {k1}, windowsType, program)
                         .empty());
        server = std::make_unique<servertest::ReferenceServer>(servertest::ReferenceServer::Kind::PhpBuiltin,
                                                               serverRoot);
        ASSERT_NE(server->port(), 0);
        install();
    }

    std::string installFolder() const { return prefix.userFolder() + "/AppData/Local/Programs/Kelvarin Launcher"; }
    std::string windowsFolder(const std::string& installed) const {
        return prefix.windowsUserFolder() + "\\AppData\\Local\\Programs\\" + fs::path(installed).filename().string();
    }
    // The versions root as the launcher and the starter see it: the install folder, with a separator.
    std::string versionsRoot(const std::string& installed) const { return installed + "/"; }

    // The player's installer of the loopback launcher with the starter (scripts/build-windows makes
    // it, the launcher as version installedVersion), installed silently; the installed version's
    // keys beside it, as a signed product build carries them.
    void install() {
        const std::string installer = windowsBuild + "/tests/kelvarin-launcher-e2e-self-updating-setup.exe";
        CommandResult installed = prefix.runProgram(shellQuoted(installer) + " /S");
        ASSERT_EQ(installed.status, 0) << installed.output;
        const std::string versionFolder = installFolder() + "/versions/" + installedVersion;
        ASSERT_TRUE(fs::is_regular_file(versionFolder + "/" + program)) << installed.output;
        writeFile(versionFolder + "/release-keys.txt", k1.publicKey + "\n");
    }

    // A copy of the install beside it, for a test that spoils one install per case.
    std::string copyOfInstall(const std::string& name) {
        const std::string copy = fs::path(installFolder()).parent_path() / name;
        fs::copy(installFolder(), copy, fs::copy_options::recursive);
        return copy;
    }

    // The shell's start of a Windows program in the prefix, without a display. wineDebug: which of
    // wine's own lines it writes (WINEDEBUG).
    std::string wineCommand(const std::string& arguments, const std::string& wineDebug = "-all") const {
        return "unset DISPLAY; export WINEPREFIX=" + shellQuoted(prefix.path()) + " WINEDEBUG=" + wineDebug +
               " WINEDLLOVERRIDES=mscoree,mshtml=; wine " + arguments;
    }

    CommandResult runWine(const std::string& arguments, const std::string& wineDebug = "-all") const {
        CommandResult result = runCommand(wineCommand(arguments, wineDebug) + " 2>&1");
        result.output = withoutCarriageReturns(result.output);
        return result;
    }

    // One update run of the install (see childArguments), with wine's error lines in its output:
    // a run that ends before the program has said anything then says why.
    CommandResult runChild(const std::string& installed, const std::string& killStep = "") const {
        return runWine(childArguments(installed, killStep), "-all,err+all");
    }

    // What the installed starter says its version is.
    std::string startedVersion(const std::string& installed) const {
        return runWine(shellQuoted(installed + "/" + program) + " --version").output;
    }

    // One update run of the install, ended at once at killStep when given.
    std::string childArguments(const std::string& installed, const std::string& killStep = "") const {
        const std::string downloads = prefix.windowsUserFolder() + "\\Temp\\" + fs::path(installed).filename().string() + "\\";
        return shellQuoted(windowsBuild + "/tests/kelvarin-self-update-child.exe") + " " +
               shellQuoted(windowsFolder(installed) + "\\") + " " + installedVersion + " " +
               std::to_string(server->port()) + " " + shellQuoted(k1.publicKey) + " " + shellQuoted(downloads) +
               (killStep.empty() ? "" : " " + killStep);
    }

    // The pointer names a version whose program is whole; a new active version keeps the one
    // before it, whole too. The starter starts the version the pointer names.
    void expectOneWholeVersion(const std::string& installed, const std::string& when) {
        selfupdatetest::expectOneWholeVersion(
            versionsRoot(installed),
            [&](const std::string& version) { return installed + "/versions/" + version + "/" + program; },
            readFile(windowsBuild + "/tests/kelvarin-launcher-e2e.exe"),
            readFile(windowsBuild + "/tests/kelvarin-launcher-e2e-next.exe"), when);
        std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(installed));
        if (pointer) {
            EXPECT_EQ(startedVersion(installed), "kelvarin-launcher " + pointer->active + "\n") << when;
        }
    }

    // The starter as the Start menu shortcut runs it, in a window.
    LauncherRun windowRun() {
        const std::string script = work / "start-launcher.sh";
        writeFile(script, "#!/bin/sh\nexec wine " + shellQuoted(installFolder() + "/" + program) + "\n");
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(work / "tmp");
        LauncherRun run{work / "home", work / "tmp", server->port()};
        run.program = script;
        run.windowsWindowTool = {"wine", windowsBuild + "/tests/kelvarin-win-window.exe", "Kelvarin Launcher"};
        run.environment.insert(run.environment.end(), {{"WINEPREFIX", prefix.path()},
                                                       {"WINEDEBUG", "-all"},
                                                       {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        return run;
    }

    // kelvarin-hold-file holding the install's pointer until the file release exists.
    BackgroundRun holdPointer(const std::string& release) {
        return startInBackground(
            wineCommand(shellQuoted(windowsBuild + "/tests/kelvarin-hold-file.exe") + " " +
                        shellQuoted(windowsFolder(installFolder()) + "\\active") + " " + shellQuoted("Z:" + release)),
            work / "holder");
    }

    // One start in a window up to the game's offer and the line, then closed by the player.
    std::string startUntil(const std::string& line) {
        LauncherWindow launcher(windowRun());
        EXPECT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        EXPECT_TRUE(waitUntil([&] { return contains(withoutCarriageReturns(launcher.output()), line); }, updateDeadlineMs))
            << line << "\n" << launcher.diagnosis();
        launcher.pressEscape();
        int code = -1;
        EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
        return withoutCarriageReturns(launcher.output());
    }
};

}  // namespace

TEST_F(WineSelfUpdate, InstalledLauncherFetchesAndQualifiesANewVersionAndTheNextStartRunsIt) {
    ASSERT_TRUE(publishSmallGame(serverRoot, work / "game", "game 2", k1));
    std::optional<VersionPointer> installed = readVersionPointer(versionsRoot(installFolder()));
    ASSERT_TRUE(installed) << readFile(installFolder() + "/active");
    EXPECT_EQ(installed->active, installedVersion);
    EXPECT_EQ(startedVersion(installFolder()), "kelvarin-launcher " + installedVersion + "\n");

    const std::string first = startUntil("Launcher update: " + nextVersion + " active\n");
    const size_t fetched = first.find("Launcher update: " + nextVersion + " fetched\n");
    const size_t qualified = first.find("Self-test passed\nLauncher update: " + nextVersion + " qualified\n");
    ASSERT_NE(fetched, std::string::npos) << first;
    ASSERT_NE(qualified, std::string::npos) << first;
    EXPECT_LT(fetched, qualified);
    EXPECT_TRUE(contains(first, "Launcher version: " + installedVersion + "\n")) << first;
    EXPECT_EQ(readFile(installFolder() + "/versions/" + nextVersion + "/launcher-release.txt"),
              readFile(serverRoot + "/www/kelvarin/packages/" + windowsType + "-release.txt"));

    EXPECT_EQ(startedVersion(installFolder()), "kelvarin-launcher " + nextVersion + "\n");
    const std::string second = startUntil("Launcher update: " + nextVersion + " is up to date\n");
    EXPECT_TRUE(contains(second, "Launcher version: " + nextVersion + "\n")) << second;
    EXPECT_FALSE(contains(second, " fetched\n")) << second;
    std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(installFolder()));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->active, nextVersion);
    EXPECT_EQ(pointer->previous, installedVersion);
    EXPECT_EQ(pointer->goodStarts, 1u);
    EXPECT_EQ(pointer->failedStarts, 0u);

    // The uninstaller removes every version, the pointer and the starter.
    CommandResult removed = prefix.runProgram(shellQuoted(installFolder() + "/uninstall.exe") + " /S");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(installFolder())) << "left behind in the install folder";
}

// Ended with TerminateProcess before and after the unpack, with the new version placed, qualified,
// and with the pointer switched: the next start runs one whole version, and the next run ends
// the update.
TEST_F(WineSelfUpdate, KilledWhileUnpackingOrSwitchingTheNextStartRunsAWholeVersion) {
    for (const std::string step : {"fetched", "unpacked", "placed", "qualified", "switched"}) {
        const std::string installed = copyOfInstall("kill-" + step);
        CommandResult killed = runChild(installed, step);
        EXPECT_EQ(killed.status, 137) << step << "\n" << killed.output;
        expectOneWholeVersion(installed, "killed at " + step);

        CommandResult again = runChild(installed);
        EXPECT_EQ(again.status, 0) << step << "\n" << again.output;
        std::optional<VersionPointer> pointer = readVersionPointer(versionsRoot(installed));
        ASSERT_TRUE(pointer) << step;
        EXPECT_EQ(pointer->active, nextVersion) << step << "\n" << again.output;
        expectOneWholeVersion(installed, "killed at " + step + ", then run again");
        std::set<std::string> versions;
        for (const auto& entry : fs::directory_iterator(installed + "/versions")) {
            versions.insert(entry.path().filename().string());
        }
        EXPECT_EQ(versions, (std::set<std::string>{installedVersion, nextVersion})) << step;
    }
}

// Another program holds the pointer open without delete sharing while the update switches to
// the new version: the replace is denied, and retried until the holder lets go, well within the
// update's bound of about 2 s.
TEST_F(WineSelfUpdate, PointerHeldByAnotherProgramIsReplacedOnceItLetsGo) {
    const std::string release = work / "release";
    BackgroundRun holder = holdPointer(release);
    ASSERT_TRUE(waitUntil([&] { return contains(holder.read(), "held\n") || holder.ended(); }, updateDeadlineMs)) << holder.read();
    ASSERT_EQ(holder.read(), "held\n");

    BackgroundRun update = startInBackground(wineCommand(childArguments(installFolder())), work / "update");
    ASSERT_TRUE(waitUntil([&] { return contains(update.read(), " qualified\n") || update.ended(); }, updateDeadlineMs)) << update.read();
    // The update is now replacing the pointer, and is denied while the holder holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(update.ended()) << update.read();
    EXPECT_EQ(readVersionPointer(versionsRoot(installFolder()))->active, installedVersion);
    writeFile(release, "");
    ASSERT_TRUE(waitUntil([&] { return update.ended(); }, updateDeadlineMs)) << update.read();
    EXPECT_EQ(readFile(update.status), "0\n") << update.read();
    EXPECT_TRUE(contains(update.read(), "Launcher update: " + nextVersion + " active\n")) << update.read();
    EXPECT_TRUE(waitUntil([&] { return holder.ended(); }, updateDeadlineMs));
    expectOneWholeVersion(installFolder(), "the pointer held for a while");
    EXPECT_EQ(readVersionPointer(versionsRoot(installFolder()))->active, nextVersion);
}

// Held for good: the update is refused, the installed version keeps running and the install is
// whole; once the holder lets go the next run ends the update.
TEST_F(WineSelfUpdate, PointerHeldForGoodLeavesTheInstalledVersionRunning) {
    const std::string release = work / "release";
    BackgroundRun holder = holdPointer(release);
    ASSERT_TRUE(waitUntil([&] { return contains(holder.read(), "held\n") || holder.ended(); }, updateDeadlineMs)) << holder.read();

    CommandResult refused = runChild(installFolder());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, "Launcher update: " + nextVersion + " qualified\n")) << refused.output;
    EXPECT_TRUE(contains(refused.output, "Launcher update: " + nextVersion + " refused: ")) << refused.output;
    EXPECT_FALSE(contains(refused.output, " active\n")) << refused.output;
    EXPECT_FALSE(holder.ended()) << holder.read();
    writeFile(release, "");
    ASSERT_TRUE(waitUntil([&] { return holder.ended(); }, updateDeadlineMs)) << holder.read();
    EXPECT_EQ(readVersionPointer(versionsRoot(installFolder()))->active, installedVersion);
    expectOneWholeVersion(installFolder(), "the pointer held for good");

    CommandResult again = runChild(installFolder());
    EXPECT_EQ(again.status, 0) << again.output;
    expectOneWholeVersion(installFolder(), "the holder gone, run again");
    EXPECT_EQ(readVersionPointer(versionsRoot(installFolder()))->active, nextVersion);
}
