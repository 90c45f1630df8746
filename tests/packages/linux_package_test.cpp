// The Linux packages cpack makes from this build (the .deb and the .tar.gz): what Debian's tools
// say of them, what dpkg installs into a throw-away root and removes again, and the installed
// launcher in a window against an update server on loopback.
#include "launcher_version.h"
#include "self_update_settings.h"
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string buildDir = KELVARIN_BUILD_DIR;
const std::string appId = "example.kelvarin.Launcher";
const std::string debName = std::string("kelvarin-launcher_") + KELVARIN_VERSION_TEXT + "_amd64.deb";
const int iconSizes[] = {16, 32, 48, 64, 128, 256};

// The width and height a PNG's header states; {0, 0} when the bytes are not a PNG.
std::pair<int, int> pngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto number = [&](size_t at) {
        int value = 0;
        for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {number(16), number(20)};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// The files a package holds, as paths below its root ("usr/bin/kelvarin-launcher"), folders left out.
std::set<std::string> packagedFiles(const std::string& listing) {
    std::set<std::string> files;
    for (std::string line : lines(listing)) {
        if (line.empty() || line.back() == '/') continue;
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        files.insert(line);
    }
    return files;
}

class LinuxPackage : public ::testing::Test {
protected:
    TempDir files;
    const std::string root = files / "root";

    // Runs cpack on this build; extra: more cpack arguments. The package's path, empty on failure.
    std::string makePackage(const std::string& generator, const std::string& extra = "") {
        const std::string out = files / ("cpack-" + generator);
        CommandResult made = runCommand("cd " + shellQuoted(buildDir) + " && cpack -G " + generator + " -B " +
                                        shellQuoted(out) + " " + extra);
        EXPECT_EQ(made.status, 0) << made.output;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.is_regular_file()) return entry.path().string();
        }
        ADD_FAILURE() << "cpack made no " << generator << " package:\n" << made.output;
        return std::string();
    }

    // A dpkg database of its own under root, so that the package goes nowhere else.
    CommandResult dpkg(const std::string& arguments) {
        fs::create_directories(root + "/var/lib/dpkg/info");
        fs::create_directories(root + "/var/lib/dpkg/updates");
        if (!fs::exists(root + "/var/lib/dpkg/status")) writeFile(root + "/var/lib/dpkg/status", "");
        // The libraries the package depends on are the machine's, checked on their own below;
        // as a user other than root, dpkg needs leave to run on a root of its own.
        return runCommand("dpkg --root=" + shellQuoted(root) + " --force-depends --force-not-root --force-bad-path " +
                          arguments);
    }
};

}  // namespace

TEST_F(LinuxPackage, DebIsLintianCleanAndInstallsValidMenuEntryIconsAndMetainfo) {
    const std::string deb = makePackage("DEB");
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(fs::path(deb).filename().string(), debName);

    // Errors and warnings fail; lintian's informational tags are left to the note.
    CommandResult lint = runCommand("lintian --fail-on error,warning " + shellQuoted(deb));
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;
    EXPECT_EQ(lint.output.find("\nW: "), std::string::npos) << lint.output;

    CommandResult fields = runCommand("dpkg-deb -f " + shellQuoted(deb) + " Package Version Depends");
    EXPECT_NE(fields.output.find("Package: kelvarin-launcher\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find(std::string("Version: ") + KELVARIN_VERSION_TEXT + "\n"), std::string::npos);
    // Every library it needs is one this machine has installed, as apt would have pulled it in.
    CommandResult depends = runCommand("dpkg-deb -f " + shellQuoted(deb) + " Depends | tr ',' '\\n' | "
                                       "awk '{print $1}' | while read p; do dpkg-query -W -f='${Status}\\n' $p "
                                       "| grep -q 'install ok installed' || echo missing $p; done");
    EXPECT_EQ(depends.output, "") << fields.output;
    EXPECT_NE(fields.output.find("libsfml-graphics2.5"), std::string::npos) << fields.output;

    CommandResult installed = dpkg("-i " + shellQuoted(deb));
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string program = root + "/usr/bin/kelvarin-launcher";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);

    const std::string desktop = root + "/usr/share/applications/" + appId + ".desktop";
    CommandResult desktopCheck = runCommand("desktop-file-validate " + shellQuoted(desktop));
    EXPECT_EQ(desktopCheck.status, 0) << desktopCheck.output;
    EXPECT_EQ(desktopCheck.output, "");
    std::vector<std::string> entry = lines(readFile(desktop));
    EXPECT_NE(std::find(entry.begin(), entry.end(), "Exec=kelvarin-launcher"), entry.end());
    EXPECT_NE(std::find(entry.begin(), entry.end(), "Icon=kelvarin-launcher"), entry.end());

    const std::string metainfo = root + "/usr/share/metainfo/" + appId + ".metainfo.xml";
    CommandResult metainfoCheck = runCommand("appstreamcli validate --no-net " + shellQuoted(metainfo));
    EXPECT_EQ(metainfoCheck.status, 0) << metainfoCheck.output;
    EXPECT_NE(readFile(metainfo).find("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(readFile(metainfo).find(std::string("<release version=\"") + KELVARIN_VERSION_TEXT + "\""),
              std::string::npos);

    // The icon the entry names, at every size, from the launcher's own 16-pixel art.
    for (int size : iconSizes) {
        std::string side = std::to_string(size);
        std::string icon = readFile(root + "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/kelvarin-launcher.png");
        EXPECT_EQ(pngSize(icon), std::make_pair(size, size)) << side;
    }
    EXPECT_TRUE(readFile(root + "/usr/share/icons/hicolor/16x16/apps/kelvarin-launcher.png") ==
                readFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/icon16.png"));

    CommandResult removed = dpkg("-r kelvarin-launcher");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(root + "/usr")) << "files left behind after removal";
}

// The .tar.gz holds what the .deb installs below /usr, as a tree to unpack below a prefix, in the
// per-user form that updates itself: bin/kelvarin-launcher is the starter, the launcher lies in its
// version's folder and the pointer names that version.
TEST_F(LinuxPackage, TarballHoldsTheDebsFilesAsAPerUserInstall) {
    const std::string deb = makePackage("DEB");
    const std::string tarball = makePackage("TGZ");
    ASSERT_FALSE(deb.empty());
    ASSERT_FALSE(tarball.empty());
    std::set<std::string> inDeb = packagedFiles(runCommand("dpkg-deb --fsys-tarfile " + shellQuoted(deb) + " | tar -t").output);
    std::set<std::string> inTarball;
    // The tarball's paths start with its own top folder, kelvarin-launcher-<version>-linux-<cpu>/.
    const std::string top = std::string("kelvarin-launcher-") + KELVARIN_VERSION_TEXT + "-linux-x86_64/";
    for (std::string path : packagedFiles(runCommand("tar -tzf " + shellQuoted(tarball)).output)) {
        EXPECT_EQ(path.rfind(top, 0), 0u) << path;
        inTarball.insert("usr/" + path.substr(std::min(path.size(), top.size())));
    }
    const std::string versionFolder = std::string("usr/lib/kelvarin-launcher/versions/") + KELVARIN_LAUNCHER_VERSION + "/";
    std::set<std::string> expected = inDeb;
    expected.insert({"usr/lib/kelvarin-launcher/active", versionFolder + "kelvarin-launcher"});
    EXPECT_EQ(inTarball, expected);
    EXPECT_EQ(inDeb.count("usr/bin/kelvarin-launcher"), 1u);
    EXPECT_EQ(inDeb.count("usr/share/man/man6/kelvarin-launcher.6.gz"), 1u);
    EXPECT_EQ(inDeb.count("usr/share/doc/kelvarin-launcher/copyright"), 1u);

    // Unpacked below a prefix, the starter runs the version the pointer names.
    const std::string prefix = files / "prefix";
    fs::create_directories(prefix);
    ASSERT_EQ(runCommand("tar -xzf " + shellQuoted(tarball) + " --strip-components=1 -C " + shellQuoted(prefix)).status, 0);
    EXPECT_NE(readFile(prefix + "/lib/kelvarin-launcher/active").find(std::string("\nactive=") + KELVARIN_LAUNCHER_VERSION + "\n"),
              std::string::npos);
    CommandResult version = runCommand(shellQuoted(prefix + "/bin/kelvarin-launcher") + " --version");
    EXPECT_EQ(version.output, std::string("kelvarin-launcher ") + KELVARIN_LAUNCHER_VERSION + "\n");
    // The starter is small and links no window library; the .deb's program is the launcher itself.
    CommandResult libraries = runCommand("ldd " + shellQuoted(prefix + "/bin/kelvarin-launcher"));
    EXPECT_EQ(libraries.output.find("sfml"), std::string::npos) << libraries.output;
    CommandResult debVersion = dpkg("-i " + shellQuoted(deb));
    ASSERT_EQ(debVersion.status, 0) << debVersion.output;
    EXPECT_EQ(runCommand(shellQuoted(root + "/usr/bin/kelvarin-launcher") + " --version").output,
              std::string("kelvarin-launcher ") + KELVARIN_LAUNCHER_VERSION + "\n");
}

// The installed launcher, from the menu entry's command, in a window: the package as shipped with
// the loopback build of the launcher in its place, so that it asks a server of the test's own.
TEST_F(LinuxPackage, InstalledLauncherFindsNothingNewAgainstTheLoopbackServer) {
    const std::string deb = makePackage("DEB", "-D CPACK_PRE_BUILD_SCRIPTS=" + shellQuoted(KELVARIN_PACKAGED_PROGRAM_SCRIPT) +
                                                   " -D KELVARIN_PACKAGED_PROGRAM=" +
                                                   shellQuoted(builtProgram("kelvarin-launcher-e2e")));
    ASSERT_FALSE(deb.empty());
    CommandResult installed = dpkg("-i " + shellQuoted(deb));
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string program = root + "/usr/bin/kelvarin-launcher";
    ASSERT_TRUE(readFile(program) == readFile(builtProgram("kelvarin-launcher-e2e")));

    ScriptServer server;
    ASSERT_TRUE(server.isListening());
    server.route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, "abc"));
    server.route("/kelvarin/update.php?action=text", httpReply(200, ""));
    fs::create_directories(files / "home/Kelvarin");
    writeFile(files / "home/Kelvarin/version.md5", "abc");
    fs::create_directories(files / "tmp");

    LauncherRun run{files / "home", files / "tmp", server.port()};
    run.program = program;
    LauncherWindow launcher(run);
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("MD5 from file: abc\n"), std::string::npos) << launcher.output();
    launcher.pressEscape();
    int code = -1;
    EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    EXPECT_EQ(code, 0);
}
