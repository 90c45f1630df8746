// The player's Windows installer (packaging/windows/installer.nsi, built by
// scripts/lib/make-windows-installer) under wine, each test on a wine prefix of its own: a silent
// install, the Start menu shortcut, the "Apps and features" entry, the installed launcher running
// a whole update against a scripted server on loopback, and the uninstaller, which keeps the
// player's data folder unless asked to remove it.
//
// The installer here packs the loopback build of the launcher (kelvarin-launcher-e2e.exe, which
// takes its server's port from the environment) in place of the shipped one: the same script,
// the same steps, a launcher the test can point at its own server. scripts/build-windows makes
// it once (kelvarin-launcher-e2e-setup.exe) for every test.
#include "launcher_version.h"
#include "tests/support/launcher_window.h"
#include "tests/support/md5sum.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"
#include "tests/windows/shell_link.h"
#include "tests/windows/wine_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string windowsBuild = KELVARIN_WINDOWS_BUILD_DIR;
const std::string uninstallKey = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\KelvarinLauncher]";

// The values of one key as wine's user.reg stores them: "Name"="text" or "Name"=dword:...,
// backslashes and quotes still escaped. Empty when the key is not there.
std::map<std::string, std::string> registryKey(const std::string& userReg, const std::string& key) {
    std::map<std::string, std::string> values;
    std::string text = readFile(userReg);
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return values;
    size_t line = text.find('\n', at + 1);
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != '\n' && text[line + 1] != '[') {
        size_t end = text.find('\n', line + 1);
        std::string entry = text.substr(line + 1, end - line - 1);
        size_t equals = entry.find("\"=");
        if (entry[0] == '"' && equals != std::string::npos) values[entry.substr(1, equals - 1)] = entry.substr(equals + 2);
        line = end;
    }
    return values;
}

std::string quotedRegistryText(const std::string& text) {
    std::string escaped = "\"";
    for (char c : text) escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return escaped + "\"";
}

class WindowsInstaller : public ::testing::Test {
protected:
    TempDir files;
    windowstest::WinePrefix prefix{files / "prefix", windowsBuild};

    std::string installFolder() const { return prefix.userFolder() + "/AppData/Local/Programs/Kelvarin Launcher"; }
    std::string windowsInstallFolder() const {
        return prefix.windowsUserFolder() + "\\AppData\\Local\\Programs\\Kelvarin Launcher";
    }
    std::string shortcut() const {
        return prefix.userFolder() + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kelvarin Launcher.lnk";
    }
    std::map<std::string, std::string> uninstallEntry() const {
        return registryKey(prefix.path() + "/user.reg", uninstallKey);
    }

    // The installer of the loopback launcher, unsigned.
    const std::string installer = windowsBuild + "/tests/kelvarin-launcher-e2e-setup.exe";

    // folder/windowsFolder: where the player chose to install (/D=), or the default.
    void install(const std::string& folder = "", const std::string& windowsFolder = "") {
        std::string switches = " /S";
        if (!windowsFolder.empty()) switches += " " + shellQuoted("/D=" + windowsFolder);  // last; NSIS reads it only unquoted, so no spaces
        CommandResult installed = prefix.runProgram(shellQuoted(installer) + switches);
        ASSERT_EQ(installed.status, 0) << installed.output;
        const std::string installedIn = folder.empty() ? installFolder() : folder;
        ASSERT_TRUE(fs::is_regular_file(installedIn + "/kelvarin-launcher.exe")) << installed.output;
    }

    CommandResult uninstall(const std::string& switches, const std::string& folder = "") {
        const std::string installedIn = folder.empty() ? installFolder() : folder;
        return prefix.runProgram(shellQuoted(installedIn + "/uninstall.exe") + " " + switches);
    }

    // A data folder as a player has it after some play: the game, its record and a save.
    void fillDataFolder() {
        fs::create_directories(prefix.dataFolder() + "/saves");
        writeFile(prefix.dataFolder() + "/Kelvarin Lite.exe", "game");
        writeFile(prefix.dataFolder() + "/version.md5", "abc");
        writeFile(prefix.dataFolder() + "/saves/slot1.sav", "level 7");
    }

    void expectProgramRemoved() {
        EXPECT_FALSE(fs::exists(installFolder())) << "left behind in the install folder";
        EXPECT_FALSE(fs::exists(shortcut()));
        EXPECT_TRUE(uninstallEntry().empty()) << "the Apps and features entry stays";
    }
};

}  // namespace

TEST_F(WindowsInstaller, SilentInstallGivesShortcutEntryAndALauncherThatUpdatesThenUninstallKeepsTheData) {
    install();
    EXPECT_TRUE(readFile(installFolder() + "/kelvarin-launcher.exe") ==
                readFile(windowsBuild + "/tests/kelvarin-launcher-e2e.exe"));
    EXPECT_TRUE(fs::is_regular_file(installFolder() + "/uninstall.exe"));
    EXPECT_TRUE(fs::is_regular_file(installFolder() + "/licenses/OpenSSL.txt"));

    const std::string windowsExe = windowsInstallFolder() + "\\kelvarin-launcher.exe";
    windowstest::ShellLink link = windowstest::readShellLink(readFile(shortcut()));
    EXPECT_EQ(link.target, windowsExe) << shortcut();
    EXPECT_EQ(link.iconLocation, windowsExe);

    std::map<std::string, std::string> entry = uninstallEntry();
    EXPECT_EQ(entry["DisplayName"], "\"Kelvarin Launcher\"");
    EXPECT_EQ(entry["DisplayVersion"], "\"" KELVARIN_VERSION_TEXT "\"");
    const std::string uninstaller = "\"" + windowsInstallFolder() + "\\uninstall.exe\"";
    EXPECT_EQ(entry["UninstallString"], quotedRegistryText(uninstaller));
    EXPECT_EQ(entry["QuietUninstallString"], quotedRegistryText(uninstaller + " /S"));
    EXPECT_EQ(entry["InstallLocation"], quotedRegistryText(windowsInstallFolder()));

    // The installed launcher, as the shortcut starts it, installs an update from the server.
    ReservedPort port;
    ASSERT_NE(port.port(), 0);
    port.release();
    ScriptServer server(port.port());
    ASSERT_TRUE(server.isListening());
    fs::create_directories(files / "game/data");
    fs::copy_file(windowsBuild + "/tests/kelvarin-stand-in-game.exe", files / "game/Kelvarin Lite.exe");
    writeFile(files / "game/data/notes.txt", "installed by the installer's launcher");
    ASSERT_EQ(runCommand("cd " + shellQuoted(files / "game") + " && zip -q -r ../game.zip .").status, 0);
    const std::string package = readFile(files / "game.zip");
    const std::string version = md5sumOf(package);
    server.route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, version));
    server.route("/kelvarin/update.php?action=text", httpReply(200, "FROM THE INSTALLER"));
    server.route("/kelvarin/update.php?action=size&type=win_lite", httpReply(200, std::to_string(package.size())));
    server.route("/kelvarin/update.php?action=file&type=win_lite", httpReply(200, "/packages/game.zip"));
    server.route("/packages/game.zip", httpReply(200, package));

    writeFile(files / "start.sh", "#!/bin/sh\nexec wine " + shellQuoted(installFolder() + "/kelvarin-launcher.exe") + "\n");
    fs::permissions(files / "start.sh", fs::perms::owner_all);
    fs::create_directories(files / "tmp");
    LauncherRun run{files / "home", files / "tmp", port.port()};
    run.program = files / "start.sh";
    run.environment.insert(run.environment.end(), {{"WINEPREFIX", prefix.path()},
                                                   {"WINEDEBUG", "-all"},
                                                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
    {
        LauncherWindow launcher(run);
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        EXPECT_TRUE(findText(launcher.lastScreen(), "FROM THE INSTALLER")) << launcher.diagnosis();
        launcher.clickCell(9, 12);  // UPDATE NOW
        ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
        launcher.sendCloseRequest();
        int code = -1;
        ASSERT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    }
    EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version);
    fs::create_directories(prefix.dataFolder() + "/saves");
    writeFile(prefix.dataFolder() + "/saves/slot1.sav", "level 7");

    CommandResult removed = uninstall("/S");
    EXPECT_EQ(removed.status, 0) << removed.output;
    expectProgramRemoved();
    EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version);
    EXPECT_TRUE(readFile(prefix.dataFolder() + "/Kelvarin Lite.exe") ==
                readFile(windowsBuild + "/tests/kelvarin-stand-in-game.exe"));
    EXPECT_EQ(readFile(prefix.dataFolder() + "/data/notes.txt"), "installed by the installer's launcher");
    EXPECT_EQ(readFile(prefix.dataFolder() + "/saves/slot1.sav"), "level 7");
}

// The data folder goes only when the player asks: the box on the uninstaller's page, unticked
// unless /REMOVEDATA is given.
TEST_F(WindowsInstaller, SilentUninstallRemovesTheDataFolderOnlyWhenAskedTo) {
    struct Case {
        std::string switches;
        bool dataStays;
    };
    // The launcher's download in the temporary folder, unfinished and finished, belongs to the
    // game data; the player's own files beside it do not.
    const std::vector<std::string> download = {"test.zip", "test.zip.part", "test.zip.resume"};
    for (const Case& c : {Case{"/S", true}, Case{"/S /REMOVEDATA", false}}) {
        SCOPED_TRACE(c.switches);
        install();
        fillDataFolder();
        fs::create_directories(prefix.temporaryFolder());
        for (const std::string& name : download) writeFile(prefix.temporaryFolder() + "/" + name, "package bytes");
        writeFile(prefix.temporaryFolder() + "/test.zip.mine", "the player's");
        CommandResult removed = uninstall(c.switches);
        EXPECT_EQ(removed.status, 0) << removed.output;
        expectProgramRemoved();
        EXPECT_EQ(fs::exists(prefix.dataFolder() + "/saves/slot1.sav"), c.dataStays);
        EXPECT_EQ(fs::exists(prefix.dataFolder()), c.dataStays);
        for (const std::string& name : download) {
            EXPECT_EQ(fs::exists(prefix.temporaryFolder() + "/" + name), c.dataStays) << name;
        }
        EXPECT_EQ(readFile(prefix.temporaryFolder() + "/test.zip.mine"), "the player's");
        // Only the data folder: the roaming folder around it and its other programs stay.
        EXPECT_TRUE(fs::is_directory(prefix.userFolder() + "/AppData/Roaming/Microsoft"));
        fs::remove_all(prefix.dataFolder());
    }
}

// Installed into a folder of the player's that already holds a licenses folder with files of
// their own: the uninstaller takes the licences it wrote and leaves the player's files and folders.
TEST_F(WindowsInstaller, UninstallInAFolderOfThePlayersRemovesOnlyWhatItInstalled) {
    const std::string games = prefix.userFolder() + "/Games";
    fs::create_directories(games + "/licenses");
    writeFile(games + "/licenses/my notes.txt", "the player's notes");
    writeFile(games + "/readme.txt", "the player's readme");
    install(games, prefix.windowsUserFolder() + "\\Games");
    ASSERT_TRUE(fs::is_regular_file(games + "/licenses/OpenSSL.txt"));

    CommandResult removed = uninstall("/S", games);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(games + "/kelvarin-launcher.exe"));
    EXPECT_FALSE(fs::exists(games + "/uninstall.exe"));
    EXPECT_FALSE(fs::exists(games + "/licenses/OpenSSL.txt"));
    EXPECT_EQ(readFile(games + "/licenses/my notes.txt"), "the player's notes");
    EXPECT_EQ(readFile(games + "/readme.txt"), "the player's readme");
    EXPECT_TRUE(uninstallEntry().empty()) << "the Apps and features entry stays";
}

// An install over an earlier one replaces the launcher and keeps one entry and one shortcut.
TEST_F(WindowsInstaller, InstallingAgainReplacesTheLauncherInPlace) {
    install();
    writeFile(installFolder() + "/kelvarin-launcher.exe", "an older launcher");
    install();
    EXPECT_TRUE(readFile(installFolder() + "/kelvarin-launcher.exe") ==
                readFile(windowsBuild + "/tests/kelvarin-launcher-e2e.exe"));
    EXPECT_EQ(uninstallEntry()["DisplayVersion"], "\"" KELVARIN_VERSION_TEXT "\"");
    CommandResult removed = uninstall("/S");
    EXPECT_EQ(removed.status, 0) << removed.output;
    expectProgramRemoved();
}
